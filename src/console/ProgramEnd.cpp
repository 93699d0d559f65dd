// Throws the program end; see ProgramEnd.h.
#include "console/ProgramEnd.h"

#include "console/Console.h"

// Keeps one run outcome, built on first use, and ends the program by throwing ProgramEnd, by
// default with that outcome's status.
RunOutcome& Outcome() {
  static RunOutcome outcome;
  return outcome;
}

void EndProgram() {
  throw ProgramEnd(Outcome().status, {});
}

void EndProgram(int status, const std::string& message) {
  throw ProgramEnd(status, message);
}

void ExitProgram() {
  Con().Locate(0, 0, 1);
  Con().Cls();
  EndProgram();
}
