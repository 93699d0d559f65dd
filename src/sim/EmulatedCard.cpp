// Setting up the emulated card of an executable; see EmulatedCard.h.
#include "sim/EmulatedCard.h"

#include <fstream>

#include "sim/ChipModel.h"

namespace sim {

bool EmulatedCard::Open(const std::string& folder, std::string& error) {
  if (!ReadSimSettings(folder, settings_, error)) return false;
  if (!flash_.Open(settings_.flashPath, DescribeChip(settings_.card.jedecId).size, error))
    return false;
  card_ = std::make_unique<SimCard>(settings_.card, flash_.Data());
  paced_ = std::make_unique<PacedCard>(*card_, pacer_);
  return true;
}

void EmulatedCard::WriteStats() const {
  if (settings_.statsPath.empty() || !card_) return;
  std::ofstream stats(settings_.statsPath);
  card_->WriteStats(stats);
}

}  // namespace sim
