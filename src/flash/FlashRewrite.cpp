// The destructive phase and the marker of an unfinished reflash.
#include "flash/FlashRewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/Console.h"
#include "console/Messages.h"
#include "console/ProgramEnd.h"
#include "console/RunLog.h"
#include "files/ExeFolder.h"
#include "files/FileExists.h"
#include "files/SafeOpen.h"
#include "files/WriteAll.h"
#include "image/Config.h"

namespace {
constexpr const char kMarkerText[] =
    "A write of the card's flash began here and the flash has not been verified since:\r\n"
    "it may not hold a complete image. A reflash that verifies empties this file.\r\n";

void (*startHook)() = nullptr;

std::string MarkerFolder() {
  return ExeFolder.empty() ? RunningExecutableFolder() : ExeFolder;
}

// Writes the marker; "" when it is written, the reason otherwise.
std::string WriteMarker() {
  if (MarkerFolder().empty()) return "the executable's folder is not known";
  std::string why;
  const int fd = SafeOpenToWrite(ReflashMarkerPath(), {}, why);
  if (fd < 0) return why;
  // On the disk before the first erase: from here until a verified reflash, the flash may not
  // hold the image, whatever the FPGA still runs.
  const bool written = WriteAllAt(fd, kMarkerText, sizeof kMarkerText - 1, 0) && fsync(fd) == 0;
  const std::string reason = written ? "" : OpenRefusal(errno);
  close(fd);
  return reason;
}

// Shown for three seconds without taking a key, as a log that cannot be written is: an
// unattended run must not stop here.
void SayNotRemembered(const std::string& why) {
  const std::string text = "Reflash not remembered - " + std::string(kReflashMarker) + ": " + why;
  LogLine("> " + text);
  ErrBeep();
  MsgLine(kMsgShow, 24, 12, 15, text);
  if (Con().Attended())
    Con().PauseNoKey(3000);
  else
    Con().Present();
  MsgLine(kMsgRestore, 24, 12, 15, "");
}

// Clears the marker: removed where this user may, emptied where the folder keeps another user's
// file (sticky). "" when there is no marker with content any more, the reason otherwise.
std::string ClearMarker() {
  const std::string path = ReflashMarkerPath();
  // What another user put at the name is no marker of the tool's: it is left as it is.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  if (errno != EPERM && errno != EACCES) return OpenRefusal(errno);
  std::string why;
  const int fd = SafeOpenToWrite(path, {.create = false}, why);
  if (fd < 0) return why;
  close(fd);
  return {};
}
}  // namespace

std::string ReflashMarkerPath() {
  return MarkerFolder() + "/" + kReflashMarker;
}

void BeginFlashRewrite(const char* until) {
  if (DestructivePhaseActive()) return;
  // Before the phase: a file system that makes the write wait can still be left with a stop.
  if (const std::string why = WriteMarker(); !why.empty()) {
    if (Outcome().notRemembered.empty()) Outcome().notRemembered = why;
    SayNotRemembered(why);
  }
  if (startHook) startHook();
  BeginDestructivePhase(until);
}

void SetFlashRewriteStartHook(void (*hook)()) {
  startHook = hook;
}

void EndFlashRewrite(bool imageVerified) {
  if (imageVerified) {
    if (const std::string why = ClearMarker(); !why.empty())
      LogLine("> The marker " + std::string(kReflashMarker) + " could not be cleared: " + why);
  }
  EndDestructivePhase();
}

bool ReflashIncomplete() {
  if (MarkerFolder().empty()) return false;
  // Only a plain file with content is a marker: an emptied one is a cleared one, and what another
  // user put at the name is none the tool wrote.
  struct stat st {};
  return lstat(ReflashMarkerPath().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}
