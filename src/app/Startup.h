// Program entry: start-up in its fixed order, one dispatch on the switches, the single exit.
#pragma once
#include <string>

// Runs the tool with the console and the port driver already installed. Never returns normally:
// every path ends by throwing ProgramEnd, whose status the caller returns; RunOutcome holds
// what the run did.
[[noreturn]] void RunProgram(int argc, const char* const* argv, const std::string& exeFolder);
void ShowUsage();
