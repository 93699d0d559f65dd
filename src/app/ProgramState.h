// Program-wide values fixed at start-up: the command line and the title.
#pragma once
#include <string>

extern std::string CmdLine;    // upper-cased arguments joined by one blank, plus one blank
extern std::string ProgTitle;  // "QEL Base Reflash (1.5)"

// Joins the arguments after the program name, upper-cases a to z and appends one blank.
std::string BuildCmdLine(int argc, const char* const* argv);
