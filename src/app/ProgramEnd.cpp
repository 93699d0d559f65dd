// Throws the program end; see ProgramEnd.h.
#include "app/ProgramEnd.h"

void EndProgram() {
  throw ProgramEnd();
}
