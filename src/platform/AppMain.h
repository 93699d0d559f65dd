// The common body of both executables: take over the terminal, install the console and the port
// driver, run the tool, give the terminal back.
#pragma once
#include <string>

#include "board/Ports.h"

// Returns the process status: 0 on every way the tool ends, non-zero only when no terminal could
// be used or the program failed unexpectedly.
int RunToolOnTerminal(int argc, char** argv, Ports& ports);
