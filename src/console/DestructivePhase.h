// The destructive phase of a command that writes the flash: from its first erase (or first byte
// written) until the flash holds a complete image again and it has been verified, or until the
// command that wrote the flash has ended. A stop signal (hang-up, SIGTERM, SIGINT, SIGQUIT) must
// not cut such a write short: the card would be left half-written. The platform's signal handler
// only notes the signal here; the program says so on the screen and in the run's log, and ends
// once the phase is over, with status 128 + the signal's number. Outside the phase the handler
// ends the program at once.
#pragma once
#include <string>

// What the phase waits for, as the operator is told: "stopping once ..." followed by this.
inline constexpr const char* kUntilImage = "the flash holds a complete image";
inline constexpr const char* kUntilTestEnd = "the flash test has ended";

// Enters the phase; while it lasts, `until` says what it waits for. Entering again while it
// lasts changes nothing, so a command made of several writes enters once with its own text.
void BeginDestructivePhase(const char* until = kUntilImage);
// Tells the screen and the run's log about a stop signal that has come, once. Called where the
// write can speak (each page, each chunk read back).
void NoticeStopSignal();
// Leaves the phase. A stop signal noted during it now ends the program: a last line in the run's
// log, the log closed, and the program end with status 128 + n. Nothing happens outside a phase.
void EndDestructivePhase();

// For the signal handler, both async-signal-safe: whether a phase runs, and noting a signal
// (the first one counts). NoteStopSignal returns false outside a phase.
bool DestructivePhaseActive();
bool NoteStopSignal(int sig);

// The signal as the operator is told about it, e.g. "Hang-up (SIGHUP)".
std::string StopSignalName(int sig);
// Back to no phase and no signal (between tests).
void ResetDestructivePhase();
