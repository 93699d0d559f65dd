// Setting up the emulated card of an executable; see EmulatedCard.h.
#include "sim/EmulatedCard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/ChipModel.h"

namespace sim {
namespace {
// The running design as kept: two hexadecimal digits; nothing when there is no usable record.
std::optional<uint8_t> ReadDesign(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.size() != 2) return std::nullopt;
  unsigned value = 0;
  if (std::sscanf(text.c_str(), "%2x", &value) != 1) return std::nullopt;
  return static_cast<uint8_t>(value);
}

// Written whole or not at all: a run killed meanwhile leaves the earlier record.
void WriteDesign(const std::string& path, uint8_t design) {
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    char text[4];
    std::snprintf(text, sizeof text, "%02X", design);
    out << text << '\n';
    if (!out.flush()) return;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
}
}  // namespace

bool EmulatedCard::Open(const std::string& folder, std::string& error, bool oneCardPerFolder) {
  if (!ReadSimSettings(folder, settings_, error)) return false;
  if (oneCardPerFolder && !folder_.Hold(folder, error)) return false;
  std::error_code ec;
  const bool poweredUp = !std::filesystem::exists(settings_.flashPath, ec);
  if (!flash_.Open(settings_.flashPath, DescribeChip(settings_.card.jedecId).size, error))
    return false;
  const std::string designFile = DesignFile(settings_.flashPath);
  if (!poweredUp) settings_.card.runningDesign = ReadDesign(designFile);
  card_ = std::make_unique<SimCard>(settings_.card, flash_.Data());
  if (!settings_.card.runningDesign) WriteDesign(designFile, card_->RunningDesign());
  card_->OnDesignLoaded([designFile](uint8_t design) { WriteDesign(designFile, design); });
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
