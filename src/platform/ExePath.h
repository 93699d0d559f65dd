// The folder that holds the running executable.
#pragma once
#include <string>

std::string ExecutableFolder(const char* argv0);
