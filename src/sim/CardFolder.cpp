// Holding the emulator's folder: an exclusive flock on its lock file excludes a second emulator,
// which finds the holder's process id in the kernel's list of locks. The lock is a file open to
// the folder's group alone, not the folder itself: anyone may open a folder that others may read
// and hold a lock on it, and a user outside the group would then stop every emulator there.
#include "sim/CardFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files/SafeOpen.h"

namespace sim {
namespace {
// The process holding a flock on the file (by device and inode) as /proc/locks lists it; 0
// when none is found.
long FlockHolder(const struct stat& file) {
  std::ifstream locks("/proc/locks");
  char want[64];
  std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string id, kind, advisory, mode, pid, where;
    fields >> id >> kind;
    if (kind == "->") fields >> kind;  // a waiter
    fields >> advisory >> mode >> pid >> where;
    if (kind == "FLOCK" && where == want) return std::atol(pid.c_str());
  }
  return 0;
}
std::string InUse(const std::string& folder, const std::string& who) {
  return "the folder " + folder + " is in use by " + who +
         " (one emulated card per folder: the logs there are that card's)";
}
}  // namespace

CardFolder::~CardFolder() {
  if (fd_ >= 0) close(fd_);
}

// Where the lock file cannot be made (a folder this user may not write, a read-only mount) the
// folder itself is held: no run there writes a log for another to show.
bool CardFolder::HoldItself(const std::string& folder, std::string& error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the emulator's folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    struct stat info {};
    const long holder = fstat(fd, &info) == 0 ? FlockHolder(info) : 0;
    close(fd);
    error = InUse(folder, holder > 0 ? "process " + std::to_string(holder) : "another emulator");
    return false;
  }
  fd_ = fd;
  return true;
}

bool CardFolder::Hold(const std::string& folder, std::string& error) {
  const std::string path = folder + "/" + kLockName;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Opened as the emulator's other files in a shared folder (files/SafeOpen.h): nothing is
    // written behind a link or a second name, nothing waits on a FIFO.
    std::string why;
    const int fd = SafeOpenToWrite(path, {.empty = false}, why);
    if (fd < 0 && errno == EACCES) {
      // Another user's lock that this user may not open (root's run, without its capabilities,
      // finds a member's): free, it is made afresh where this user may remove the name; held,
      // the folder is in use.
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != geteuid()) {
        if (const long holder = FlockHolder(st); holder > 0) {
          error = InUse(folder, "process " + std::to_string(holder));
          return false;
        }
        if (unlink(path.c_str()) == 0 || errno == ENOENT) continue;
      }
      errno = EACCES;
    }
    struct stat there {};
    if (fd < 0 && (errno == EROFS || errno == EACCES) && lstat(path.c_str(), &there) != 0)
      return HoldItself(folder, error);  // a folder this user cannot write: nobody's logs there
    if (fd < 0) {
      error = "cannot open the emulator's lock " + path + ": " + why;
      return false;
    }
    struct stat st {};
    // Closed to others: nobody outside the folder's group may take it.
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0007) != 0)
      (void)fchmod(fd, st.st_mode & 0770);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const long holder = fstat(fd, &st) == 0 ? FlockHolder(st) : 0;
      close(fd);
      error = InUse(folder, holder > 0 ? "process " + std::to_string(holder) : "another emulator");
      return false;
    }
    fd_ = fd;
    return true;
  }
  error = "cannot open the emulator's lock " + path + ": it kept changing while it was opened";
  return false;
}

}  // namespace sim
