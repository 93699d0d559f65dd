// The folder of the running executable, as the kernel knows it.
#pragma once
#include <string>

// Empty when the kernel cannot say (no /proc).
std::string RunningExecutableFolder();
