// The common body of both executables: choose the console (the full screen where a person is at
// the terminal, plain lines elsewhere; ConsoleChoice.h), install it and the port driver, run the
// tool, give the console back.
#pragma once
#include <string>

#include "board/Ports.h"

// Returns the process status by the run's outcome: 0 done (or no job asked), 1 the job failed or
// was not done, 2 it could not start (a terminal that cannot be used, or a selection that needs
// a person on a run without one, among them). Once the console is given back, the run's result
// is written on standard output.
int RunTool(int argc, char** argv, Ports& ports);

// /HISTORY: the card's history on standard output, before any port, lock, configuration or image
// is touched and without writing anything. Returns the status, or -1 when the command line does
// not ask for it.
int ShowHistoryIfAsked(int argc, char** argv);
// A run that could not start before the tool ran (no ports, the card's lock taken, the emulator's
// folder refused), `reason` already said on standard error: its record goes to the history, and
// with /JSON on standard output. Returns kStatusNoStart.
int EndNotStarted(int argc, char** argv, const std::string& reason);
