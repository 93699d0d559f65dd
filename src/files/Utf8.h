// UTF-8 as the terminal and the run's record write it.
#pragma once
#include <string>

// Appends the code point `cp` (at most U+10FFFF) encoded as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
