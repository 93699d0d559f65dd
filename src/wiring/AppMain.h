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
// `stateFolder`: where the card's state for fleet tools is kept after a check or reflash
// (app/CardState.h); empty: nowhere.
int RunTool(int argc, char** argv, Ports& ports, const std::string& stateFolder);

// Whether the command line asks for the card's state (/STATE): a run that reads only the run
// history and the marker of an unfinished reflash, through the safe open, and writes nothing. It
// is decided before the ports, the card's lock, the configuration or the image are touched.
bool AsksForState(int argc, char** argv);
// The /STATE run: prints the state as one JSON object (Ansible's local fact qelbas_spi) and
// returns the status; /STATE beside any other word is refused with status 2.
int RunStateQuery(int argc, char** argv);

// /HISTORY: the card's history on standard output, before any port, lock, configuration or image
// is touched and without writing anything. Returns the status, or -1 when the command line does
// not ask for it.
int ShowHistoryIfAsked(int argc, char** argv);
// A run that could not start before the tool ran (no ports, the card's lock taken, the emulator's
// folder refused), `reason` already said on standard error: its record goes to the history, and
// with /JSON on standard output. Returns kStatusNoStart.
int EndNotStarted(int argc, char** argv, const std::string& reason);
