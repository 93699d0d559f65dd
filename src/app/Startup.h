// Program entry: start-up in its fixed order, one dispatch on the switches, the single exit.
#pragma once
#include <string>

// Runs the tool with the console and the port driver already installed. Never returns normally:
// every path ends by throwing ProgramEnd, which the caller turns into exit status 0.
[[noreturn]] void RunProgram(int argc, const char* const* argv, const std::string& exeFolder);
// Shows the cursor, clears the screen and ends the program.
[[noreturn]] void ExitProgram();
void ShowUsage();
