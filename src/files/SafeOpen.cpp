// The safe opens of files in a shared folder; see SafeOpen.h.
#include "files/SafeOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/FileExists.h"

namespace {
constexpr mode_t kFileMode = 0664;
constexpr int kNoWait = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// A name that keeps changing under the open is given up after this many looks.
constexpr int kAttempts = 4;
bool unnamedFiles = true;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What makes a file found at the name one that is not written; "" for a plain file of one link.
std::string NotWritable(const struct stat& st, bool checkLinks) {
  if (S_ISLNK(st.st_mode)) return OpenRefusal(ELOOP);
  if (S_ISDIR(st.st_mode)) return OpenRefusal(EISDIR);
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
  if (!S_ISREG(st.st_mode)) return OpenRefusal(ENXIO);
  if (checkLinks && st.st_nlink > 1) return "it has another hard link";
  return {};
}

int RefusalErrno(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return ENXIO;
  return EMLINK;
}

int Fail(std::string& why, std::string text, int error) {
  why = std::move(text);
  errno = error;
  return -1;
}

int CloseAndFail(int fd, std::string& why, std::string text, int error) {
  close(fd);
  return Fail(why, std::move(text), error);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The next technician's run must be able to write what this one made (see SafeOpen.h).
void OpenToTheGroup(int fd, const struct stat& st, const std::string& path) {
  if (st.st_uid != geteuid() || (st.st_mode & S_IWGRP)) return;
  struct stat folder {};
  if (stat(FolderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISGID))
    (void)fchmod(fd, (st.st_mode & 07777) | S_IWGRP);
}

bool Blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A fill that failed said why through errno.
std::string FillFailure() {
  return std::strerror(errno != 0 ? errno : EIO);
}
}  // namespace

int SafeOpenToWrite(const std::string& path, const WriteOpen& how, std::string& why) {
  const int access = (how.readToo ? O_RDWR : O_WRONLY) | kNoWait;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat named {};
    bool made = false;
    int fd = -1;
    if (lstat(path.c_str(), &named) == 0) {
      // Looked at before it is opened: a device is never opened, a FIFO never waited on.
      if (how.exclusive) return Fail(why, std::strerror(EEXIST), EEXIST);
      if (const std::string what = NotWritable(named, true); !what.empty())
        return Fail(why, what, RefusalErrno(named));
      fd = open(path.c_str(), access);
      if (fd < 0 && errno == ENOENT) continue;  // gone meanwhile: look again
      // Another user's file that this user may not write but may remove (root's run, without
      // its capabilities, in root's own folder: a log or marker a member's run made) is replaced
      // by a file of this user's own, where its content would be thrown away anyway. Only the
      // name goes: whatever stands there by now, nothing behind it is touched, and the file is
      // then made exclusively, as a missing one is.
      if (fd < 0 && errno == EACCES && how.create && how.empty && !how.readToo &&
          named.st_uid != geteuid()) {
        if (unlink(path.c_str()) == 0 || errno == ENOENT) continue;
        errno = EACCES;
      }
    } else if (errno == ENOENT && how.create) {
      fd = open(path.c_str(), access | O_CREAT | O_EXCL, kFileMode);
      if (fd < 0 && errno == EEXIST && !how.exclusive) continue;  // made meanwhile
      made = true;
    }
    if (fd < 0) return Fail(why, OpenRefusal(errno), errno);
    struct stat opened {};
    if (fstat(fd, &opened) != 0) return CloseAndFail(fd, why, std::strerror(errno), errno);
    if (const std::string what = NotWritable(opened, true); !what.empty())
      return CloseAndFail(fd, why, what, RefusalErrno(opened));
    if (!made && !SameFile(named, opened)) {  // replaced between the look and the open
      close(fd);
      continue;
    }
    if (!Blocking(fd)) return CloseAndFail(fd, why, std::strerror(errno), errno);
    OpenToTheGroup(fd, opened, path);
    // Emptied only now that it is known to be a plain file of its own.
    if (how.empty && ftruncate(fd, 0) != 0) return CloseAndFail(fd, why, OpenRefusal(errno), errno);
    return fd;
  }
  return Fail(why, "it kept changing while it was opened", EAGAIN);
}

int SafeOpenToRead(const std::string& path, std::string& why) {
  std::string name = path;
  struct stat st {};
  for (int hops = 0;; ++hops) {
    if (lstat(name.c_str(), &st) != 0) {
      if (hops > 0 && errno == ENOENT)
        return Fail(why, "it is a symbolic link that leads nowhere", ENOENT);
      return Fail(why, OpenRefusal(errno), errno);
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == 8) return Fail(why, "it is a chain of too many symbolic links", ELOOP);
    if (st.st_uid != 0 && st.st_uid != geteuid())
      return Fail(why, "it is a symbolic link of another user", ELOOP);
    char target[4096];
    const ssize_t n = readlink(name.c_str(), target, sizeof target - 1);
    struct stat again {};
    // The link read must be the one whose owner was looked at.
    if (n <= 0 || lstat(name.c_str(), &again) != 0 || !SameFile(st, again) ||
        again.st_uid != st.st_uid)
      return Fail(why, "it kept changing while it was opened", EAGAIN);
    const std::string to(target, static_cast<size_t>(n));
    name = to[0] == '/' ? to : FolderOf(name) + "/" + to;
  }
  // A second name may be a file the user running could not otherwise read, as for the writes.
  if (const std::string what = NotWritable(st, true); !what.empty())
    return Fail(why, what, RefusalErrno(st));
  const int fd = open(name.c_str(), O_RDONLY | kNoWait);
  if (fd < 0) return Fail(why, OpenRefusal(errno), errno);
  struct stat opened {};
  if (fstat(fd, &opened) != 0) return CloseAndFail(fd, why, std::strerror(errno), errno);
  if (!S_ISREG(opened.st_mode) || !SameFile(st, opened))
    return CloseAndFail(fd, why, "it kept changing while it was opened", EAGAIN);
  if (opened.st_nlink > 1) return CloseAndFail(fd, why, "it has another hard link", EMLINK);
  if (!Blocking(fd)) return CloseAndFail(fd, why, std::strerror(errno), errno);
  return fd;
}

void SafeUnnamedFilesForTests(bool available) {
  unnamedFiles = available;
}

int SafeOpenUnnamed(const std::string& path) {
  if (!unnamedFiles) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kFileMode);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) == 0) OpenToTheGroup(fd, st, path);
  return fd;
}

bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool SafeNameUnnamed(int fd, const std::string& path) {
  // linkat never replaces a name, and never follows one at the new name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;  // no /proc
}

bool SafeReplaceFile(const std::string& path, const std::function<bool(int fd)>& fill,
                     std::string& why) {
  struct stat present {};
  const bool there = lstat(path.c_str(), &present) == 0;
  if (there) {
    if (const std::string what = NotWritable(present, true); !what.empty()) {
      Fail(why, what, RefusalErrno(present));
      return false;
    }
  }
  // The content aside, under a temporary name of its own (".new", then numbered ones where an
  // earlier run left that name behind).
  std::string temp;
  int fd = SafeOpenUnnamed(path);
  if (fd >= 0) {
    errno = 0;
    if (!fill(fd)) {
      why = FillFailure();
      close(fd);
      return false;
    }
    for (int k = 0; k < 10 && temp.empty(); ++k) {
      const std::string name = path + ".new" + (k == 0 ? "" : std::to_string(k));
      if (SafeNameUnnamed(fd, name)) temp = name;
      else if (errno != EEXIST) break;
    }
    const int error = errno;
    close(fd);
    if (temp.empty()) {
      Fail(why, OpenRefusal(error), error);
      return false;
    }
  } else if (NoUnnamedFiles(errno)) {
    for (int k = 0; k < 10 && fd < 0; ++k) {
      const std::string name = path + ".new" + (k == 0 ? "" : std::to_string(k));
      fd = SafeOpenToWrite(name, {.exclusive = true}, why);
      if (fd >= 0) temp = name;
      else if (errno != EEXIST) break;
    }
    if (fd < 0) return false;
    errno = 0;
    const bool filled = fill(fd);
    why = filled ? "" : FillFailure();
    if (close(fd) != 0 && filled) why = std::strerror(errno);
    if (!why.empty()) {
      unlink(temp.c_str());
      return false;
    }
  } else {
    Fail(why, OpenRefusal(errno), errno);
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) == 0) return true;
  const int error = errno;
  unlink(temp.c_str());
  // Another user's file in a sticky folder: this user may write it, not replace it.
  if (!there || (error != EPERM && error != EACCES)) {
    Fail(why, OpenRefusal(error), error);
    return false;
  }
  fd = SafeOpenToWrite(path, {.create = false}, why);
  if (fd < 0) return false;
  errno = 0;
  const bool filled = fill(fd);
  why = filled ? "" : FillFailure();
  if (close(fd) != 0 && filled) why = std::strerror(errno);
  return why.empty();
}

namespace {
// Reads a descriptor for a stream; the descriptor stays its owner's.
class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    do n = read(fd_, data_, sizeof data_);
    while (n < 0 && errno == EINTR);
    if (n < 0) throw std::ios_base::failure("read failed");  // the stream sets badbit
    if (n == 0) return traits_type::eof();
    setg(data_, data_, data_ + n);
    return traits_type::to_int_type(*gptr());
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    // Only what the readers need: back to a position from the start.
    if (dir != std::ios_base::beg) return pos_type(off_type(-1));
    return seekpos(pos_type(off), std::ios_base::in);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    if (lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return pos_type(off_type(-1));
    setg(data_, data_, data_);
    return pos;
  }

 private:
  int fd_;
  char data_[65536];
};
}  // namespace

SafeInFile::SafeInFile(const std::string& path) : std::istream(nullptr) {
  fd_ = SafeOpenToRead(path, refusal_);
  if (fd_ < 0) {
    setstate(std::ios_base::failbit);
    return;
  }
  struct stat st {};
  if (fstat(fd_, &st) == 0) size_ = st.st_size;
  buffer_ = std::make_unique<FdBuffer>(fd_);
  rdbuf(buffer_.get());
}

SafeInFile::~SafeInFile() {
  rdbuf(nullptr);
  if (fd_ >= 0) close(fd_);
}
