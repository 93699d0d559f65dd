// Holding the emulator's folder: an exclusive flock on the folder itself excludes a second
// emulator, which finds the holder's process id in the kernel's list of locks.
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
}  // namespace

CardFolder::~CardFolder() {
  if (fd_ >= 0) close(fd_);
}

bool CardFolder::Hold(const std::string& folder, std::string& error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the emulator's folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    struct stat info {};
    const long holder = fstat(fd, &info) == 0 ? FlockHolder(info) : 0;
    const std::string who = holder > 0 ? "process " + std::to_string(holder) : "another emulator";
    close(fd);
    error = "the folder " + folder + " is in use by " + who +
            " (one emulated card per folder: the logs there are that card's)";
    return false;
  }
  fd_ = fd;
  return true;
}

}  // namespace sim
