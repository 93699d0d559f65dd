// The run logs: one log open at a time, selected by name, lines added with CR LF, closed by
// selecting the empty name. A selected log starts empty.
#pragma once
#include <string>

void LogSelect(const std::string& name);
void LogLine(const std::string& text);
