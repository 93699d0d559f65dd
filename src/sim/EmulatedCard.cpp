// Setting up the emulated card of an executable; see EmulatedCard.h.
#include "sim/EmulatedCard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "sim/ChipModel.h"

namespace sim {

bool EmulatedCard::Open(const std::string& folder, std::string& error, bool oneCardPerFolder) {
  if (!ReadSimSettings(folder, settings_, error)) return false;
  if (oneCardPerFolder && !folder_.Hold(folder, error)) return false;
  if (!flash_.Open(settings_.flashPath, DescribeChip(settings_.card.jedecId).size, error))
    return false;
  card_ = std::make_unique<SimCard>(settings_.card, flash_.Data());
  paced_ = std::make_unique<PacedCard>(*card_, pacer_);
  return true;
}

bool EmulatedCard::WriteStats(std::string& error) const {
  if (settings_.statsPath.empty() || !card_) return true;
  std::ostringstream stats;
  card_->WriteStats(stats);
  if (WriteWholeFile(settings_.statsPath, stats.str(), error)) return true;
  error = "QELBAS_SIM_STATS: " + settings_.statsPath + ": counters not written: " + error;
  return false;
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno == ELOOP ? "it is a symbolic link"
            : errno == ENXIO ? "it is not a regular file"
                             : std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    error = "it is not a regular file";
    return false;
  }
  int err = ftruncate(fd, 0) == 0 ? 0 : errno;
  for (size_t done = 0; err == 0 && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR)
      err = n == 0 ? EIO : errno;
  }
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) error = std::strerror(err);
  return err == 0;
}

}  // namespace sim
