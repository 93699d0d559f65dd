// The card's lock: a record lock on a lock file that every user of the card can open. The lock
// goes with the process, however it ends; the file itself stays (it holds nothing).
#include "platform/CardLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Opens the lock file without following a link planted in the shared folder, creating it open
// to every user the first time (so that root and a capability-granted user share it).
int OpenLockFile(const char* path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);  // past the umask
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}
}  // namespace

bool LockCard(std::string& error) {
  const char* path = kCardLockPath;
  int fd = OpenLockFile(path);
  if (fd < 0 && (errno == ENOENT || errno == EACCES)) {
    path = kCardLockFallbackPath;
    fd = OpenLockFile(path);
  }
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = std::string("cannot use the card's lock file ") + path + ": " +
            (fd < 0 ? std::strerror(errno) : "not a regular file");
    if (fd >= 0) close(fd);
    return false;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) == 0) return true;  // held until the process ends
  const int err = errno;
  struct flock holder {};
  holder.l_type = F_WRLCK;
  holder.l_whence = SEEK_SET;
  if ((err == EAGAIN || err == EACCES) && fcntl(fd, F_GETLK, &holder) == 0 &&
      holder.l_type != F_UNLCK) {
    error = "the card is in use by process " + std::to_string(holder.l_pid) +
            " (one program at a time on the card; lock " + path + ")";
  } else {
    error = std::string("cannot lock ") + path + ": " + std::strerror(err);
  }
  close(fd);
  return false;
}
