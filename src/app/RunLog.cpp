// Log file handling. Each line is flushed as it is written, so whatever way the program ends
// (a Home key at a message, a signal), the lines written so far are in the file.
#include "app/RunLog.h"

#include <cstdio>

#include "console/FileExists.h"

namespace {
std::string currentName;
std::FILE* currentFile = nullptr;
int loggingOn = 0;

void CloseFile() {
  if (currentFile) std::fclose(currentFile);
  currentFile = nullptr;
}

void CreateFile(const std::string& name) {
  // A log copied from another medium may be there under another case; it is replaced in place.
  currentFile = std::fopen(ResolveFileName(name).c_str(), "wb");
}

struct CloseAtExit {
  ~CloseAtExit() { CloseFile(); }
} closeAtExit;
}  // namespace


void LogSelect(const std::string& name) {
  if (name.empty()) {
    CloseFile();
    currentName.clear();
    loggingOn = 0;
    return;
  }
  if (loggingOn == 1 && name == currentName) return;
  CloseFile();
  currentName = name;
  CreateFile(name);
  loggingOn = 1;
}

void LogLine(const std::string& text) {
  if (loggingOn != 1 || !currentFile) return;
  std::fwrite(text.data(), 1, text.size(), currentFile);
  std::fwrite("\r\n", 1, 2, currentFile);
  std::fflush(currentFile);
}
