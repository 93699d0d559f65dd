// The card's state folder and its whole-file replacement; see StateFolder.h.
#include "files/StateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "files/FileExists.h"
#include "files/WriteAll.h"

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Temporary names taken by someone else are passed over; this many are tried.
constexpr int kTemporaryAttempts = 64;

mode_t FolderMode(const StateFolderAccess& access) {
  return access.haveGroup ? 02775 : 0755;
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

int Fail(std::string& why, std::string text, int error) {
  why = std::move(text);
  errno = error;
  return -1;
}
}  // namespace

int OpenStateFolder(const std::string& folder, const StateFolderAccess& access, std::string& why) {
  // Made by the installation, never by a run: a machine where nobody set it up (a test run, a
  // copy of the tool that nobody monitors) is left as it was.
  const int fd = open(folder.c_str(), kFolderFlags);
  if (fd < 0) {
    const int err = errno;
    struct stat link {};
    if (err == ENOENT) return Fail(why, "it does not exist", err);
    if ((err == ELOOP || err == ENOTDIR) && lstat(folder.c_str(), &link) == 0)
      return Fail(why, S_ISLNK(link.st_mode) ? "it is a symbolic link" : "it is not a folder",
                  err);
    return Fail(why, std::strerror(err), err);
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int err = errno;
    close(fd);
    return Fail(why, std::strerror(err), err);
  }
  // Root's run gives a folder of root's the group and mode (after the group was made, or a
  // mode changed by hand); a sticky bit would keep members from replacing root's file.
  const mode_t mode = FolderMode(access);
  if (access.own && geteuid() == 0 && info.st_uid == 0) {
    if (info.st_gid != access.group && fchown(fd, 0, access.group) == 0) fstat(fd, &info);
    if ((info.st_mode & 07777) != mode && fchmod(fd, mode) == 0) fstat(fd, &info);
  }
  // Whoever else may write there could put anything at the file's name.
  const bool othersWrite = (info.st_mode & S_IWOTH) != 0;
  const bool strangerGroupWrites =
      (info.st_mode & S_IWGRP) != 0 && (!access.haveGroup || info.st_gid != access.group);
  if (info.st_uid != 0 || othersWrite || strangerGroupWrites) {
    close(fd);
    return Fail(why,
                "it must belong to root and be writable by root and the group qelbas alone (it "
                "has owner uid " +
                    std::to_string(info.st_uid) + ", group id " + std::to_string(info.st_gid) +
                    ", mode " + Octal(info.st_mode) + ")" +
                    (info.st_uid == 0 && access.own ? "; a run of QelBas_SPI as root corrects it"
                                                    : ""),
                EPERM);
  }
  return fd;
}

bool ReplaceInStateFolder(int folderFd, const char* name, const std::string& content,
                          std::string& why) {
  // The temporary name does not end in ".prom": a textfile collector pointed at this folder
  // itself reads only whole files.
  std::random_device random;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    temporary = std::string(".") + name + ".new-" + suffix;
    fd = openat(folderFd, temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      why = std::string("cannot make a file beside it: ") + std::strerror(errno);
      return false;
    }
  }
  if (fd < 0) {
    why = "cannot make a file beside it: every temporary name tried was taken";
    return false;
  }
  // Readable by everyone (the folder is open to all to read): the monitoring's reader is
  // another user, and the file says nothing the result line does not.
  const bool written = fchmod(fd, 0644) == 0 && WriteAllAt(fd, content.data(), content.size(), 0) &&
                       fsync(fd) == 0;
  const int writeError = errno;
  close(fd);
  if (!written) {
    unlinkat(folderFd, temporary.c_str(), 0);
    why = OpenRefusal(writeError);
    return false;
  }
  if (renameat(folderFd, temporary.c_str(), folderFd, name) != 0) {
    const int err = errno;
    unlinkat(folderFd, temporary.c_str(), 0);
    why = err == EISDIR ? OpenRefusal(EISDIR) : std::strerror(err);
    return false;
  }
  return true;
}
