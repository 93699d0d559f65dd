// What the run came to, left on standard output as one plain line once the screen is given back:
// the command, what was done, pass or fail, the design the card reported, the image's design and
// SHA-256, and the log. A fatal end repeats its message instead; the usage screen leaves its list
// of switches.
#pragma once
#include <string>
#include <vector>

#include "console/ProgramEnd.h"

// What was done as the result line says it (the stop included), and the notes after its fields
// (the "; ..." parts, each without its "; ").
std::string ResultDone(const ProgramEnd& end);
std::vector<std::string> ResultNotes(const ProgramEnd& end);
// The text for standard output at the program end, each line ended; empty for none.
std::string ResultText(const ProgramEnd& end);
