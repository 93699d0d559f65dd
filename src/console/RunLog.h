// The run logs: one log open at a time, selected by name, lines added with CR LF, closed by
// selecting the empty name. A selected log starts empty.
#pragma once
#include <string>

void LogSelect(const std::string& name);
void LogLine(const std::string& text);

// Whether this run created the named log and wrote every line of it. A log that could not be
// created or written is reported once on row 24 and never passes for this run's.
bool LogWritten(const std::string& name);
// Whether this run created the named log but could not write it to its end: its last line then
// says that it is incomplete, where the file could still take that line.
bool LogIncomplete(const std::string& name);
// Shows the named log in the viewer if this run wrote it (in full or cut short); otherwise the viewer says that there
// is no log of this run, so that an older file is never taken for it.
void ShowRunLog(const std::string& name);
// Forgets the logs of an earlier run (start of a run, and between tests).
void ResetRunLogs();
