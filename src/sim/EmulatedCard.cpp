// Setting up the emulated card of an executable; see EmulatedCard.h.
#include "sim/EmulatedCard.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "files/SafeOpen.h"
#include "files/WriteAll.h"
#include "sim/ChipModel.h"

namespace sim {
namespace {
// The running design as kept: two hexadecimal digits; nothing when there is no usable record.
std::optional<uint8_t> ReadDesign(const std::string& path) {
  SafeInFile in(path);
  std::string text;
  if (!(in >> text) || text.size() != 2) return std::nullopt;
  unsigned value = 0;
  if (std::sscanf(text.c_str(), "%2x", &value) != 1) return std::nullopt;
  return static_cast<uint8_t>(value);
}

// Written whole or not at all where the folder lets it be replaced: a run killed meanwhile
// leaves the earlier record. (In place where another user's record cannot be replaced; a record
// cut short there reads as none, and the FPGA loads from the flash as after power-up.)
void WriteDesign(const std::string& path, uint8_t design) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X\n", design);
  std::string why;
  SafeReplaceFile(path, [&](int fd) { return WriteAllAt(fd, text, 3, 0); }, why);
}
}  // namespace

bool EmulatedCard::Open(const std::string& folder, std::string& error, bool oneCardPerFolder) {
  if (!ReadSimSettings(folder, settings_, error)) return false;
  if (oneCardPerFolder && !folder_.Hold(folder, error)) return false;
  std::error_code ec;
  const bool poweredUp = !std::filesystem::exists(settings_.flashPath, ec);
  if (!flash_.Open(settings_.flashPath, DescribeChip(settings_.card.jedecId).size, error)) {
    // The variable is named only where the user set it; otherwise the file speaks for itself.
    if (settings_.flashFromVariable) error = "QELBAS_SIM_FLASH: " + error;
    return false;
  }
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
  const int fd = SafeOpenToWrite(path, {}, error);
  if (fd < 0) return false;
  int err = WriteAllAt(fd, text.data(), text.size(), 0) ? 0 : errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) error = std::strerror(err);
  return err == 0;
}

}  // namespace sim
