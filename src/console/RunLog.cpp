// Log file handling. Each line is written to the file as it comes, so whatever way the program
// ends (a Home key at a message, a signal), the lines written so far are in the file.
//
// A log is opened as every file the tool writes in its folder (files/SafeOpen.h): only a plain
// file of its own name, never through a link, never waiting on a FIFO. What cannot be opened or
// written is reported once.
#include "console/RunLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "console/Console.h"
#include "console/Messages.h"
#include "console/TextViewer.h"
#include "files/FileExists.h"
#include "files/SafeOpen.h"
#include "files/WriteAll.h"

namespace {
std::string currentName;
int currentFd = -1;
off_t currentEnd = 0;  // where the last whole line ends
int loggingOn = 0;
std::set<std::string> writtenLogs;     // created by this run, every line written
std::set<std::string> incompleteLogs;  // created by this run, cut short by a failed write

void CloseFile() {
  if (currentFd >= 0) close(currentFd);
  currentFd = -1;
}

// Writes the bytes at the log's end; false with errno set when fewer went in.
bool WriteAtEnd(const std::string& bytes) {
  if (!WriteAllAt(currentFd, bytes.data(), bytes.size(), currentEnd)) return false;
  currentEnd += static_cast<off_t>(bytes.size());
  return true;
}

// A log cut short says so in its last line, so that it is never read as the whole run. The
// piece of the line that failed is taken back first: on a full disk its room is what the mark
// can still use. Where not even the mark fits, the log ends with its last whole line.
void MarkIncomplete(const std::string& reason) {
  const off_t lastWhole = currentEnd;
  if (ftruncate(currentFd, lastWhole) != 0) return;
  if (!WriteAtEnd("*** Log incomplete - " + reason + " ***\r\n")) {
    if (ftruncate(currentFd, lastWhole) != 0) {
      // Nothing more can be done with this file.
    }
  }
}

// Shown for three seconds without taking a key: an unattended run must not stop here, and a key
// typed ahead stays for the run.
void ReportLogFailure(const std::string& name, const std::string& reason) {
  writtenLogs.erase(name);
  ErrBeep();
  MsgLine(kMsgShow, 24, 12, 15, "Cannot write the log " + name + ": " + reason);
  if (Con().Attended())
    Con().PauseNoKey(3000);
  else
    Con().Present();
  MsgLine(kMsgRestore, 24, 12, 15, "");
}

void CreateFile(const std::string& name) {
  writtenLogs.erase(name);
  incompleteLogs.erase(name);
  // A log copied from another medium may be there under another case; it is replaced in place.
  std::string why;
  const int fd = SafeOpenToWrite(ResolveFileName(name), {}, why);
  if (fd < 0) {
    ReportLogFailure(name, why);
    return;
  }
  currentFd = fd;
  currentEnd = 0;
  writtenLogs.insert(name);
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
  if (loggingOn != 1 || currentFd < 0) return;
  if (WriteAtEnd(text + "\r\n")) return;
  const std::string reason = OpenRefusal(errno);
  // The rest of the run goes unlogged: a log missing lines would tell less than the truth.
  MarkIncomplete(reason);
  CloseFile();
  // Known as incomplete before the report, whose pause a stop signal may end.
  incompleteLogs.insert(currentName);
  ReportLogFailure(currentName, reason);
}

bool LogWritten(const std::string& name) {
  return writtenLogs.count(name) != 0;
}

bool LogIncomplete(const std::string& name) {
  return incompleteLogs.count(name) != 0;
}

void ShowRunLog(const std::string& name) {
  // With nobody to page through it, the log is named instead of shown, where the viewer would
  // have taken the screen.
  if (!Con().Attended()) {
    Con().Cls();
    std::error_code ec;
    const std::string path = std::filesystem::absolute(ResolveFileName(name), ec).string();
    Con().PrintLn(LogWritten(name)      ? "Log of this run: " + path
                  : LogIncomplete(name) ? "Log of this run (incomplete): " + path
                                        : "No log of this run: " + path + " could not be written.");
    return;
  }
  if (LogWritten(name) || LogIncomplete(name)) {
    ShowLogFile(name);
    return;
  }
  std::vector<std::string> lines = {"", "No log of this run: " + name + " could not be written."};
  ViewTxtArray("File: " + name, lines, 1);
}

void ResetRunLogs() {
  LogSelect("");
  writtenLogs.clear();
  incompleteLogs.clear();
}
