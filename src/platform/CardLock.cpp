// The card's lock: an exclusive flock on a lock file in a folder only root writes. flock works
// on a descriptor opened for reading, so the lock file needs to be readable only: those who
// drive the card take the lock without being able to change, replace or remove the file, and a
// lock file root made before the group existed (readable by everyone then) keeps working for the
// group's members. The lock goes with the process, however it ends; the file itself stays (it
// holds nothing).
#include "platform/CardLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/FileExists.h"

namespace {
// What makes a missing folder or lock file: said to a run that may not make it.
constexpr const char* kRootMakesIt =
    "a run of QelBas_SPI as root makes it (the package makes it at boot)";

// Who the folder and the lock file are for: the card's group where it exists, else everyone who
// may run the tool (nobody is a member of a group that does not exist).
struct LockAccess {
  gid_t group = 0;
  mode_t folderMode = 0755;
  mode_t fileMode = 0644;
};

LockAccess Access() {
  LockAccess access;
  gid_t gid = 0;
  if (LocalGroupId(kCardLockGroup, gid)) {
    access.group = gid;
    access.folderMode = 0750;
    access.fileMode = 0640;
  }
  return access;
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string FolderError(const std::string& why) {
  return std::string("cannot use the card's lock folder ") + kCardLockFolder + ": " + why;
}

std::string FileError(const std::string& why) {
  return std::string("cannot use the card's lock file ") + kCardLockPath + ": " + why;
}

// Root's run gives a folder or lock file of root's the card's group and mode; elsewhere (no
// right, a read-only /run) what is there is checked as it is.
void Correct(int fd, const LockAccess& access, mode_t mode, struct stat& info) {
  if (geteuid() != 0 || info.st_uid != 0) return;
  if (info.st_gid != access.group && fchown(fd, 0, access.group) != 0) return;
  if ((info.st_mode & 07777) != mode && fchmod(fd, mode) != 0) return;
  fstat(fd, &info);
}

// The folder, never through a link; root makes it where it is missing. -1 with `error` set.
int OpenFolder(const LockAccess& access, std::string& error) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(kCardLockFolder, kFlags);
  if (fd < 0 && errno == ENOENT && geteuid() == 0) {
    // Made closed, then opened to the group once it is known to be this folder.
    if (mkdir(kCardLockFolder, 0700) != 0 && errno != EEXIST) {
      error = std::string("cannot make the card's lock folder ") + kCardLockFolder + ": " +
              std::strerror(errno);
      return -1;
    }
    fd = open(kCardLockFolder, kFlags);
  }
  if (fd < 0) {
    const int err = errno;
    struct stat link {};
    if (err == ENOENT)
      error = FolderError(std::string("it does not exist; ") + kRootMakesIt);
    else if ((err == ELOOP || err == ENOTDIR) && lstat(kCardLockFolder, &link) == 0)
      error = FolderError(S_ISLNK(link.st_mode) ? "it is a symbolic link" : "it is not a folder");
    else if (err == EACCES)
      error = FolderError(std::string(std::strerror(err)) + " (it is open to the group " +
                          kCardLockGroup + " only; as root: adduser NAME " + kCardLockGroup +
                          ", which holds from the next login)");
    else
      error = FolderError(std::strerror(err));
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = FolderError(std::strerror(errno));
    close(fd);
    return -1;
  }
  Correct(fd, access, access.folderMode, info);
  // Anyone else who may write there could make the lock file first, or replace it.
  if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH))) {
    error = FolderError("it must belong to root and be writable by root alone (it has owner uid " +
                        std::to_string(info.st_uid) + ", mode " + Octal(info.st_mode) + ")" +
                        (info.st_uid == 0 ? "; a run of QelBas_SPI as root corrects it" : ""));
    close(fd);
    return -1;
  }
  return fd;
}

// The lock file in the folder, opened for reading, never through a link and never so that the
// opening can block; root makes it where it is missing. -1 with `error` set.
int OpenLockFile(int folder, const LockAccess& access, struct stat& info, std::string& error) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = openat(folder, kCardLockName, kFlags);
    if (fd >= 0 || errno != ENOENT || geteuid() != 0) break;
    fd = openat(folder, kCardLockName, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) {
      error = std::string("cannot create the card's lock file ") + kCardLockPath + ": " +
              std::strerror(errno);
      return -1;
    }
  }
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT)
      error = FileError(std::string("it does not exist; ") + kRootMakesIt);
    else if (err == EACCES)
      error = FileError(std::string(std::strerror(err)) + " (it must be readable by the group " +
                        kCardLockGroup + "; a run of QelBas_SPI as root corrects it)");
    else
      error = FileError(OpenRefusal(err));
    return -1;
  }
  std::string why;
  if (fstat(fd, &info) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(info.st_mode))
    why = OpenRefusal(S_ISDIR(info.st_mode) ? EISDIR : ENXIO);
  else if (info.st_uid != 0)
    // Made while someone else could write to the folder: not root's to trust or to take over.
    why = "it belongs to uid " + std::to_string(info.st_uid) +
          ", not root (remove it while no program drives the card)";
  else if (info.st_nlink != 1)
    // Another name of the same file elsewhere: its mode is not this lock's to change.
    why = "it has more than one name (remove it while no program drives the card)";
  if (!why.empty()) {
    error = FileError(why);
    close(fd);
    return -1;
  }
  Correct(fd, access, access.fileMode, info);
  return fd;
}

// The process holding the flock on the file `info` describes, from the kernel's list of locks;
// 0 where the list does not tell.
long Holder(const struct stat& info) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return 0;
  long holder = 0;
  char line[256];
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiting lock has "->" in place of FLOCK.
  while (holder == 0 && std::fgets(line, sizeof line, locks)) {
    char type[16];
    char kind[16];
    char access[16];
    long pid = 0;
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", type, kind, access, &pid,
                    &devMajor, &devMinor, &inode) == 7 &&
        std::strcmp(type, "FLOCK") == 0 && devMajor == major(info.st_dev) &&
        devMinor == minor(info.st_dev) && inode == info.st_ino && pid > 0)
      holder = pid;
  }
  std::fclose(locks);
  return holder;
}
}  // namespace

// The card's group's id from the group file, read here rather than through getgrnam: the card's
// executables are linked statically, and a static program's name-service lookup loads the
// system's shared C library beside its own, which is not safe: the static x86-64 executable
// ended by SIGSEGV in it. A group kept only in a directory service is not seen: the package
// and the installation notes make it a local group.
bool LocalGroupId(const char* name, gid_t& gid) {
  FILE* file = std::fopen("/etc/group", "re");
  if (!file) return false;
  const size_t nameLength = std::strlen(name);
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file)) {
    // name:password:gid:members
    if (std::strncmp(line, name, nameLength) != 0 || line[nameLength] != ':') continue;
    const char* password = line + nameLength + 1;
    const char* idText = std::strchr(password, ':');
    if (!idText || !std::isdigit(static_cast<unsigned char>(idText[1]))) continue;
    char* end = nullptr;
    const unsigned long id = std::strtoul(idText + 1, &end, 10);
    if (*end != ':' || id > 0xFFFFFFFEul) continue;
    gid = static_cast<gid_t>(id);
    found = true;
  }
  std::fclose(file);
  return found;
}

bool LockCard(std::string& error) {
  const LockAccess access = Access();
  const int folder = OpenFolder(access, error);
  if (folder < 0) return false;
  struct stat info {};
  const int fd = OpenLockFile(folder, access, info, error);
  close(folder);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // held until the process ends
  const int err = errno;
  if (err == EWOULDBLOCK) {
    const long holder = Holder(info);
    error = "the card is in use by " +
            (holder > 0 ? "process " + std::to_string(holder) : std::string("another program")) +
            " (one program at a time on the card; lock " + kCardLockPath + ")";
  } else {
    error = std::string("cannot lock ") + kCardLockPath + ": " + std::strerror(err);
  }
  close(fd);
  return false;
}
