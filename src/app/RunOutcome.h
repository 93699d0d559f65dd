// What the run came to, left on standard output as one plain line once the screen is given back:
// the command, what was done, pass or fail, the design the card reported, the image's design and
// SHA-256, and the log. A fatal end repeats its message instead; the usage screen leaves its list
// of switches.
#pragma once
#include <string>

#include "console/ProgramEnd.h"

struct RunOutcome {
  std::string command;  // the switches that chose the job, e.g. "/F /SURE /RESET"
  std::string done;     // what was done, e.g. "flash programmed and verified"
  std::string log;      // the job's log, empty when it keeps none
  bool job = false;     // a job was asked: the line says pass or fail, not just done
  bool usage = false;   // the usage screen was left
};
extern RunOutcome Outcome;

// The known switches found in the command line, in a fixed order, e.g. "/C /COND".
std::string CommandSwitches(const std::string& cmdLine);
// The text for standard output at the program end, each line ended; empty for none.
std::string ResultText(const ProgramEnd& end);
