// Throws the program end; see ProgramEnd.h.
#include "app/ProgramEnd.h"

int RunStatus = kStatusNoStart;

void EndProgram() {
  throw ProgramEnd(RunStatus, {});
}

void EndProgram(int status, const std::string& message) {
  throw ProgramEnd(status, message);
}
