// A command that erases or programs the flash, seen as a whole: from its first erase until the
// flash holds a complete image again and it has been verified. A marker beside the executable
// says meanwhile that the card's flash may not hold a complete image, so that a write cut short
// (SIGKILL, power) is remembered by the next run: a conditional run then never skips, and the
// screens and logs say so. Stop signals wait for the write's end (console/DestructivePhase.h).
//
// The tool's folder is shared by technicians and root, and a user cannot remove another's file
// from it (sticky): a marker is cleared by emptying it where it cannot be removed, so only a
// marker with content counts.
#pragma once
#include <string>

#include "board/FlashCmd.h"
#include "console/DestructivePhase.h"

// The marker's file name, in the executable's folder.
inline constexpr const char* kReflashMarker = "QelBas_SPI.incomplete";

// Called before the first erase (or byte written), by WriteFlash below or by a command made of
// several writes before the first of them: writes the marker, then enters the destructive phase, so
// that a wait on the file system is never one that stop signals are held through. A marker that
// cannot be written is said on the screen and in the run's log and result line
// ("reflash not remembered: ..."); the write goes on, as the card's own procedure does.
void BeginFlashRewrite(const char* until = kUntilImage);
// Called once the command's write (and its verification, if it has one) is over. imageVerified:
// the flash was programmed with the image and verified without an error; only then is the marker
// cleared. May end the program (a stop signal held back during the write).
void EndFlashRewrite(bool imageVerified);

// The one way into a write of the flash: the marker and the destructive phase (BeginFlashRewrite
// with until), then the block protection lifted (kFlashUnprotected), body, and the protection set
// again (kFlashProtected): whoever calls, the marker is written (or said not to be) before the
// flash can be changed. writesBytes false is a write of nothing (an image or a file of no bytes):
// it leaves no marker, and the protection is still lifted and set again around it.
//
// A write inside a rewrite already begun nests: the menu's test, programming and check is one
// rewrite, begun by the command itself (BeginFlashRewrite with its own text) before its writes.
// The marker is then not written again, the phase keeps the outer text, and each write still
// lifts and sets the protection around its own body.
//
// The rewrite stays open when WriteFlash returns, so that the verification that follows decides
// how it ends: whoever began it ends it (EndFlashRewrite), with true only once the image has been
// verified, and with false at once after a write that nothing verifies. Returns whether this
// write began the rewrite; a nested one (false) leaves the end to the one that began it.
//
// A program end inside body (a time-out answered with Home) leaves before the protection is set
// again, with the marker kept; a key that stops body's own loop returns through the protection.
template <class Body>
bool WriteFlash(const char* until, bool writesBytes, Body body) {
  const bool begins = writesBytes && !DestructivePhaseActive();
  if (writesBytes) BeginFlashRewrite(until);
  PrgSpi_WrSta(kFlashUnprotected);
  body();
  PrgSpi_WrSta(kFlashProtected);
  return begins;
}

// What is called as a write is about to begin: after the marker, before the destructive phase
// (the run's history takes its record of the write's start there, app/RunRecord.h). None: null.
void SetFlashRewriteStartHook(void (*hook)());
// Whether the last reflash of this card did not complete (a marker with content is there).
bool ReflashIncomplete();
// The marker's path: in the executable's folder, never the working folder.
std::string ReflashMarkerPath();
// The sentence the screens and logs use for it.
inline constexpr const char* kReflashIncompleteText =
    "The last reflash did not complete: the flash may not hold a complete image";
