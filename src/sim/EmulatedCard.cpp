// Setting up the emulated card of an executable; see EmulatedCard.h.
#include "sim/EmulatedCard.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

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

bool EmulatedCard::Open(const std::string& folder, std::string& error) {
  if (!ReadSimSettings(folder, settings_, error)) return false;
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

void EmulatedCard::WriteStats() const {
  if (settings_.statsPath.empty() || !card_) return;
  std::ofstream stats(settings_.statsPath);
  card_->WriteStats(stats);
}

}  // namespace sim
