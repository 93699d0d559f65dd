// The common body of both executables: take over the terminal, install the console and the port
// driver, run the tool, give the terminal back.
#pragma once
#include <string>

#include "board/Ports.h"

// Returns the process status by the run's outcome: 0 done (or no job asked), 1 the job failed or
// was not done, 2 it could not start (no terminal among them). Once the terminal is given back,
// the run's result is written on standard output.
int RunToolOnTerminal(int argc, char** argv, Ports& ports);
