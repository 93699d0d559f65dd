// Opening, creating and mapping the flash file.
#include "sim/FlashFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace sim {
namespace {

constexpr const char* kVariable = "QELBAS_SIM_FLASH";

std::string Describe(const std::string& path, const std::string& what) {
  return std::string(kVariable) + ": " + path + ": " + what;
}

// Reserves the space and fills it with 0xFF. The space is reserved before the file is mapped: a
// mapped page that the file system cannot back ends the process with a bus error instead of a
// message. False with errno set.
bool FillErased(int fd, size_t size) {
  if (const int err = posix_fallocate(fd, 0, static_cast<off_t>(size)); err != 0) {
    errno = err;
    return false;
  }
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  std::memset(map, 0xFF, size);
  const bool synced = msync(map, size, MS_SYNC) == 0;
  const int saved = errno;
  munmap(map, size);
  errno = saved;
  return synced && fchmod(fd, 0644) == 0;
}

// Gives the unnamed file its name; EEXIST when another process created the file first.
bool LinkUnnamed(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;  // no /proc
}

// The name of a flash file being created where the file system has no unnamed files.
std::string PartName(const std::string& path) {
  return path + ".part";
}

// A part file that no process is filling was left by a run killed while it created the flash
// file: it goes. One being filled is held (flock) by its creator.
void RemoveStalePart(const std::string& path) {
  const std::string part = PartName(path);
  const int fd = open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
    unlink(part.c_str());
  close(fd);
}

// Creates `path` erased at `size` bytes. The content is prepared in a file without a name, which
// is named only when it is whole: a run killed meanwhile leaves nothing behind. Where the file
// system has no such files, a part file takes its place (see RemoveStalePart). Returns false with
// errno set; EEXIST means another process created it first.
bool CreateErased(const std::string& path, size_t size) {
  RemoveStalePart(path);
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const bool ok = FillErased(fd, size) && LinkUnnamed(fd, path);
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  const std::string part = PartName(path);
  fd = open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = flock(fd, LOCK_EX) == 0 && FillErased(fd, size) &&
                  link(part.c_str(), path.c_str()) == 0;
  const int saved = errno;
  unlink(part.c_str());
  close(fd);
  errno = saved;
  return ok;
}

}  // namespace

FlashFile::FlashFile(FlashFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

FlashFile& FlashFile::operator=(FlashFile&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FlashFile::~FlashFile() {
  Close();
}

void FlashFile::Close() {
  if (data_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

bool FlashFile::Open(const std::string& path, size_t size, std::string& error) {
  Close();
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (!CreateErased(path, size) && errno != EEXIST) {
      error = Describe(path, std::string("cannot create: ") + std::strerror(errno) +
                                 (errno == ENOSPC || errno == EDQUOT
                                      ? " (the chip needs " + std::to_string(size) + " bytes)"
                                      : ""));
      return false;
    }
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) {
    error = Describe(path, std::string("cannot open: ") + std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    error = Describe(path, "not a regular file");
    return false;
  }
  if (static_cast<size_t>(info.st_size) != size) {
    close(fd);
    error = Describe(path, "holds " + std::to_string(info.st_size) + " bytes but the chip holds " +
                               std::to_string(size) +
                               "; refusing to use it (move it away or choose another file)");
    return false;
  }
  // Two emulators on one file would each keep their own chip state over shared bytes, and two
  // programs on one card interleave their accesses: the file is the card's lock for the whole
  // run. flock excludes; a record lock beside it only tells a second instance who holds it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    std::string who = "another program";
    if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0)
      who = "process " + std::to_string(holder.l_pid);
    close(fd);
    error = Describe(path, "in use by " + who + " (one program at a time on a card)");
    return false;
  }
  struct flock mine {};
  mine.l_type = F_WRLCK;
  mine.l_whence = SEEK_SET;
  fcntl(fd, F_SETLK, &mine);
  // Holes in the file (left by truncate, for instance) get their space before the mapping: a
  // mapped page that the file system cannot back would end the process with a bus error.
  if (const int err = posix_fallocate(fd, 0, static_cast<off_t>(size)); err != 0) {
    close(fd);
    error = Describe(path, std::string("cannot reserve its ") + std::to_string(size) +
                               " bytes: " + std::strerror(err));
    return false;
  }
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    error = Describe(path, std::string("cannot map: ") + std::strerror(errno));
    close(fd);
    return false;
  }
  data_ = static_cast<uint8_t*>(map);
  size_ = size;
  fd_ = fd;
  return true;
}

}  // namespace sim
