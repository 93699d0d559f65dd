// Program-wide values fixed at start-up: the command line and the title.
#pragma once
#include <string>

// The program's title, which heads the usage screen, the reflash run and the service menu.
constexpr const char* kProgramTitle = "QEL Base Reflash (1.5)";

extern std::string CmdLine;    // upper-cased arguments joined by one blank, plus one blank
extern std::string ProgTitle;  // kProgramTitle, set by start-up

// Joins the arguments after the program name, upper-cases a to z and appends one blank.
std::string BuildCmdLine(int argc, const char* const* argv);
