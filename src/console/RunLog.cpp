// Log file handling. Each line is flushed as it is written, so whatever way the program ends
// (a Home key at a message, a signal), the lines written so far are in the file.
//
// A log is opened only as a regular file of its own name: never through a symbolic link (that
// would overwrite whatever it points at), and never so that the opening can block (a FIFO in its
// place would hold the start for ever). What cannot be opened or written is reported once.
#include "console/RunLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "console/Console.h"
#include "console/FileExists.h"
#include "console/Messages.h"
#include "console/TextViewer.h"

namespace {
std::string currentName;
std::FILE* currentFile = nullptr;
int loggingOn = 0;
std::set<std::string> writtenLogs;  // created by this run, every line written

void CloseFile() {
  if (currentFile) std::fclose(currentFile);
  currentFile = nullptr;
}

std::string Reason(int error) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link";
    case EISDIR:
      return "it is a folder";
    case ENXIO:
      return "it is not a regular file";
    default:
      return std::strerror(error);
  }
}

// Shown for three seconds without taking a key: an unattended run must not stop here, and a key
// typed ahead stays for the run.
void ReportLogFailure(const std::string& name, const std::string& reason) {
  writtenLogs.erase(name);
  ErrBeep();
  MsgLine(0, 24, 12, 15, "Cannot write the log " + name + ": " + reason);
  Con().PauseNoKey(3000);
  MsgLine(1, 24, 12, 15, "");
}

void CreateFile(const std::string& name) {
  writtenLogs.erase(name);
  // A log copied from another medium may be there under another case; it is replaced in place.
  const std::string onDisk = ResolveFileName(name);
  int fd = open(onDisk.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0644);
  if (fd < 0) {
    ReportLogFailure(name, Reason(errno));
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    ReportLogFailure(name, Reason(ENXIO));
    return;
  }
  // In a folder shared by a group (setgid, as the package makes the tool's folder) a log is left
  // writable by the group, so that the next technician's run can write it again.
  struct stat folder {};
  if (st.st_uid == geteuid() && !(st.st_mode & S_IWGRP) && stat(".", &folder) == 0 &&
      (folder.st_mode & S_ISGID))
    fchmod(fd, (st.st_mode & 07777) | S_IWGRP);
  // Emptied only once it is known to be a plain file.
  if (ftruncate(fd, 0) != 0) {
    int error = errno;
    close(fd);
    ReportLogFailure(name, Reason(error));
    return;
  }
  currentFile = fdopen(fd, "wb");
  if (!currentFile) {
    int error = errno;
    close(fd);
    ReportLogFailure(name, Reason(error));
    return;
  }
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
  if (loggingOn != 1 || !currentFile) return;
  std::fwrite(text.data(), 1, text.size(), currentFile);
  std::fwrite("\r\n", 1, 2, currentFile);
  if (std::fflush(currentFile) != 0 || std::ferror(currentFile)) {
    int error = errno;
    // The rest of the run goes unlogged: a log missing lines would tell less than the truth.
    CloseFile();
    ReportLogFailure(currentName, Reason(error));
  }
}

bool LogWritten(const std::string& name) {
  return writtenLogs.count(name) != 0;
}

void ShowRunLog(const std::string& name) {
  if (LogWritten(name)) {
    ShowLogFile(name);
    return;
  }
  std::vector<std::string> lines = {"", "No log of this run: " + name + " could not be written."};
  ViewTxtArray("File: " + name, lines, 1);
}

void ResetRunLogs() {
  LogSelect("");
  writtenLogs.clear();
}
