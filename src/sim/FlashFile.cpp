// Opening, creating and mapping the flash file.
#include "sim/FlashFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "files/SafeOpen.h"

namespace sim {

volatile sig_atomic_t flashFileLost = 0;

namespace {
struct sigaction previousBusAction {};

// The mapping of the open flash file, for the bus-error handler; one per process.
std::atomic<uint8_t*> mappedData{nullptr};
std::atomic<size_t> mappedSize{0};

// A flash file shrunk under the mapping (another process truncated it) makes the next access to
// the lost pages a bus error. The card is gone then: the mapping is put over by memory of the
// process's own, so that nothing faults again and nothing more reaches the file, and the card
// answers no port from here on (SimCard), so that the run reports a card that stopped answering.
// A bus error anywhere else goes where it went before.
void OnBusError(int sig, siginfo_t* info, void* context) {
  uint8_t* const base = mappedData.load();
  const size_t size = mappedSize.load();
  const auto* at = static_cast<uint8_t*>(info->si_addr);
  if (info->si_code == BUS_ADRERR && base != nullptr && at >= base && at < base + size &&
      mmap(base, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
          base) {
    if (!flashFileLost) {
      static const char kSaid[] =
          "emulator: its flash file was shrunk while it ran: the emulated card "
          "is gone (it answers no port any more)\n";
      (void)!write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
    }
    flashFileLost = 1;
    return;
  }
  // Not the flash file's: as the handler before this one would have had it.
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
    previousBusAction.sa_sigaction(sig, info, context);
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN &&
             previousBusAction.sa_handler != nullptr) {
    previousBusAction.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

void CatchBusErrors() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  installed = sigaction(SIGBUS, &action, &previousBusAction) == 0;
}

std::string Describe(const std::string& path, const std::string& what) {
  return path + ": " + what;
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
  return synced;
}

// The name of a flash file being created where the file system has no unnamed files.
std::string PartName(const std::string& path) {
  return path + ".part";
}

// A part file that no process is filling was left by a run killed while it created the flash
// file: it goes. One being filled is held (flock) by its creator.
void RemoveStalePart(const std::string& path) {
  const std::string part = PartName(path);
  std::string why;
  const int fd = SafeOpenToWrite(part, {.create = false, .empty = false}, why);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(part.c_str());
  close(fd);
}

// Creates `path` erased at `size` bytes. The content is prepared in a file without a name, which
// is named only when it is whole: a run killed meanwhile leaves nothing behind. Where the file
// system has no such files, a part file takes its place (see RemoveStalePart). Returns false with
// errno set; EEXIST means another process created it first.
bool CreateErased(const std::string& path, size_t size) {
  RemoveStalePart(path);
  int fd = SafeOpenUnnamed(path);
  if (fd >= 0) {
    const bool ok = FillErased(fd, size) && SafeNameUnnamed(fd, path);
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
  }
  if (!NoUnnamedFiles(errno)) return false;
  const std::string part = PartName(path);
  std::string why;
  fd = SafeOpenToWrite(part, {.exclusive = true, .readToo = true}, why);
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
  if (data_ != nullptr && mappedData.load() == data_) {
    mappedData.store(nullptr);
    mappedSize.store(0);
  }
  if (data_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

bool FlashFile::Open(const std::string& path, size_t size, std::string& error) {
  Close();
  // Opened as every file the tool writes in a shared folder (files/SafeOpen.h): never through a
  // link, never a FIFO or device, never a file with another link; made by whoever comes first.
  constexpr WriteOpen kExisting{.create = false, .empty = false, .readToo = true};
  std::string why;
  int fd = SafeOpenToWrite(path, kExisting, why);
  if (fd < 0 && errno == ENOENT) {
    if (!CreateErased(path, size) && errno != EEXIST) {
      error = Describe(path, std::string("cannot create: ") + std::strerror(errno) +
                                 (errno == ENOSPC || errno == EDQUOT
                                      ? " (the chip needs " + std::to_string(size) + " bytes)"
                                      : ""));
      return false;
    }
    fd = SafeOpenToWrite(path, kExisting, why);
  }
  if (fd < 0) {
    error = Describe(path, "cannot open: " + why);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    error = Describe(path, std::string("cannot open: ") + std::strerror(errno));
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
  mappedSize.store(size);
  mappedData.store(data_);
  CatchBusErrors();
  return true;
}

}  // namespace sim
