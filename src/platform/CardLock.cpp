// The card's lock: a record lock on a lock file that those who may drive the card can open. The
// lock goes with the process, however it ends; the file itself stays (it holds nothing).
#include "platform/CardLock.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/FileExists.h"

namespace {
constexpr mode_t kLockMode = 0660;

// A lock file this process made: the card's group and mode 0660. Where the group does not exist
// or is not this process's to give, the file keeps the creator's group.
void ShareWithCardGroup(int fd) {
  if (const group* g = getgrnam(kCardLockGroup)) {
    if (fchown(fd, static_cast<uid_t>(-1), g->gr_gid) != 0) {
      // Not root and not a member: the creator's group stays.
    }
  }
  fchmod(fd, kLockMode);  // past the umask
}

// Opens the lock file, never through a link planted in the shared folder and never so that the
// opening can block. An existing file is opened without O_CREAT: in a sticky folder the kernel
// refuses O_CREAT on another user's file (protected_regular) even where the file may be opened.
// `creating` tells whether a failure came from making the file.
int OpenLockFile(const std::string& path, bool& creating) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < 2; ++attempt) {
    creating = false;
    int fd = open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    creating = true;
    fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ShareWithCardGroup(fd);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::string Reason(int err) {
  if (err == EACCES || err == EPERM)
    return std::string(std::strerror(err)) + " (it must be readable and writable by those who " +
           "drive the card: group " + kCardLockGroup + ", mode 0660)";
  return OpenRefusal(err);
}
}  // namespace

std::string CardLockPath() {
  struct stat folder {};
  if (stat(kCardLockFolder, &folder) != 0 && errno == ENOENT) return kCardLockFallbackPath;
  return kCardLockPath;
}

bool LockCard(std::string& error) {
  const std::string path = CardLockPath();
  bool creating = false;
  int fd = OpenLockFile(path, creating);
  struct stat info {};
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(fd);
    fd = -1;
    errno = ENXIO;
    creating = false;
  }
  if (fd < 0) {
    error = std::string(creating ? "cannot create the card's lock file " :
                                   "cannot use the card's lock file ") +
            path + ": " + Reason(errno);
    return false;
  }
  // A lock file left open to every user (by an earlier version) lets anyone block the card; it
  // is closed to others where this process may change it.
  if (info.st_mode & S_IWOTH) fchmod(fd, info.st_mode & 0770);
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
    error = "cannot lock " + path + ": " + std::strerror(err);
  }
  close(fd);
  return false;
}
