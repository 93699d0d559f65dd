// A command that erases or programs the flash, seen as a whole: from its first erase until the
// flash holds a complete image again and it has been verified. Meanwhile stop signals wait for
// its end (console/DestructivePhase.h), and a marker beside the executable says that the card's
// flash may not hold a complete image, so that a write cut short (SIGKILL, power) is remembered
// by the next run: a conditional run then never skips, and the screens and logs say so.
#pragma once
#include "console/DestructivePhase.h"

// The marker's file name, in the executable's folder.
inline constexpr const char* kReflashMarker = "QelBas_SPI.incomplete";

// Called before the first erase (or byte written): enters the destructive phase and writes the
// marker. A marker that cannot be written is said in the run's log; the write goes on.
void BeginFlashRewrite(const char* until = kUntilImage);
// Called once the command's write (and its verification, if it has one) is over. imageVerified:
// the flash was programmed with the image and verified without an error; only then does the
// marker go. May end the program (a stop signal held back during the write).
void EndFlashRewrite(bool imageVerified);
// Whether the last reflash of this card did not complete (the marker is there).
bool ReflashIncomplete();
// The sentence the screens and logs use for it.
inline constexpr const char* kReflashIncompleteText =
    "The last reflash did not complete: the flash may not hold a complete image";
