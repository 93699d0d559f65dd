// Where the running executable lies.
#pragma once
#include <string>

// The executable's path as the kernel knows it; empty when it cannot be read.
std::string ExecutablePath();
// The folder that holds the executable; from argv[0] when the kernel cannot say.
std::string ExecutableFolder(const char* argv0);
