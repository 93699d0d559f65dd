// The destructive phase of a command that writes the flash: from its first erase (or first byte
// written) until the verification of what it wrote has run, or until the command that wrote the
// flash has ended. A signal that would end the program (hang-up, SIGTERM, SIGINT, SIGQUIT,
// SIGALRM, the user and real-time signals, ...) must not cut such a write short: the card would
// be left half-written. The platform's signal handler only notes the signal here; the program
// says so on the screen and in the run's log, and ends once the phase is over, with status
// 128 + the signal's number.
//
// Outside the phase the handler notes the signal too, and the program ends at its next check
// point (every wait, pause and key poll, every page and chunk of the flash's work), with the same
// status, a last line in the run's log and its result line; a second signal before that ends it
// at once. The waits of the console stop sleeping when a signal comes, so the end comes promptly.
#pragma once
#include <string>
#include <vector>

// What the phase waits for, as the operator is told: "stopping once ..." followed by this.
inline constexpr const char* kUntilImage = "the flash holds a complete image";
inline constexpr const char* kUntilTestEnd = "the flash test has ended";
// Once the write is over and its verification runs, the flash holds what it will hold.
inline constexpr const char* kUntilChecked = "the flash has been checked";

// Enters the phase; while it lasts, `until` says what it waits for. Entering again while it
// lasts changes nothing, so a command made of several writes enters once with its own text. A
// signal that came just before, not yet honoured, is held like one that comes during it.
void BeginDestructivePhase(const char* until = kUntilImage);
// The write of the phase is over and its verification begins: a signal from now on is told to
// wait only for the check. Nothing happens outside a phase.
void DestructivePhaseChecking();
// Tells the screen and the run's log about a stop signal that has come, once. Called where the
// write can speak (each page, each chunk read back). Outside a phase, a signal that has come ends
// the program here (see HonourStopSignal).
void NoticeStopSignal();
// Leaves the phase. A stop signal noted during it now ends the program: a last line in the run's
// log, the log closed, and the program end with status 128 + n. Nothing happens outside a phase.
void EndDestructivePhase();

// A message that would wait for a key inside the phase, with a stop signal held: the flash is
// failing (a time-out, an error) and only a person could go on from here, while the program is
// to end. Waiting through every page's time-out would keep a failing card busy for hours, so
// the write ends here as it does with nobody at the terminal: no verification, the reflash's
// marker kept, a last line in the run's log naming the message and the signal, and the program
// end with status 128 + n, carrying the message. Nothing happens without a held signal.
void EndAtMessageIfStopHeld(const std::string& message);

// A check point outside the phase: a signal that has come ends the program here, with a last line
// in the run's log ("> Program ended by SIGNAL"), the log closed, and status 128 + n. Nothing
// happens inside a phase or while signals are held (HoldStopSignals).
void HonourStopSignal();
// Whether a signal has come that the next check point will honour: a wait stops sleeping then.
bool StopSignalPending();
// Whether a signal is held until the phase ends: a wait for a key inside the phase then goes on
// as after Enter, since nothing but a person could end it and the program is to end.
bool StopSignalHeld();

// Holds signals over a short piece of card work that must not be cut in two (the bus reset's
// pulse): while one of these lives, the check points honour nothing; the next one after it does.
class HoldStopSignals {
 public:
  HoldStopSignals();
  ~HoldStopSignals();
  HoldStopSignals(const HoldStopSignals&) = delete;
  HoldStopSignals& operator=(const HoldStopSignals&) = delete;
};

// For the signal handler, both async-signal-safe: whether a phase runs, and noting a signal. In
// a phase the first signal counts; outside one, the first signal is kept for the next check
// point. NoteStopSignal returns false for a second signal outside a phase: the handler then ends
// the program at once.
bool DestructivePhaseActive();
bool NoteStopSignal(int sig);

// The signal as the operator is told about it, e.g. "Hang-up (SIGHUP)", "SIGUSR1",
// "SIGRTMIN+3".
std::string StopSignalName(int sig);
// Every signal whose default action ends the program and that comes from outside it: hang-up,
// SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
// SIGPWR, SIGSTKFLT and the real-time signals. The program holds them through a flash write, and
// the port trap passes them on to the program it runs.
std::vector<int> StopSignalList();
// A signal that came after the program's last check point, as it was already ending (0: none).
// It counts as honoured from here; the caller reports it with the program's end.
int TakeLateStopSignal();
// Back to no phase and no signal (between tests). keepPending keeps a signal that came and has
// not been honoured yet (the start of the program, which a signal may meet before it runs).
void ResetDestructivePhase(bool keepPending = false);
