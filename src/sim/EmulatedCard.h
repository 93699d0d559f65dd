// The emulated card as an executable sets it up from the QELBAS_SIM_* settings: the flash file,
// the card on it, the card's clock held to the wall clock when pacing is asked for, and the
// card's counters written out when the run is over. The emulator executable and the port trap
// both stand on it. The card stays powered between runs, as in its PC: the design its FPGA runs
// is kept beside the flash file (its name and ".fpga") and changes only with a bus reset; a new
// flash file is a card powered up, whose FPGA loads from the flash.
#pragma once
#include <memory>
#include <string>

#include "board/Ports.h"
#include "sim/CardFolder.h"
#include "sim/FlashFile.h"
#include "sim/Pacer.h"
#include "sim/SimCard.h"
#include "sim/SimSettings.h"

namespace sim {

class EmulatedCard {
 public:
  // Reads the settings (the default flash file lies in folder) and opens the flash file; false
  // with a one-line reason in error. With oneCardPerFolder the folder is first held for this
  // card (see CardFolder.h): the emulator executable's logs go there.
  bool Open(const std::string& folder, std::string& error, bool oneCardPerFolder = false);
  SimCard& Card() { return *card_; }
  // The file that keeps the FPGA's running design between runs.
  static std::string DesignFile(const std::string& flashPath) { return flashPath + ".fpga"; }
  // The port driver of the run: the card, paced when asked for.
  Ports& Driver() { return settings_.pace ? static_cast<Ports&>(*paced_) : *card_; }
  // Writes the counters to the statistics file, where one is named. False with one line in
  // error when it cannot be written.
  bool WriteStats(std::string& error) const;

 private:
  SimSettings settings_;
  CardFolder folder_;
  FlashFile flash_;
  std::unique_ptr<SimCard> card_;
  Pacer pacer_;
  std::unique_ptr<PacedCard> paced_;
};

// Writes `text` as the whole content of the file at `path`, opened as the run logs are
// (files/SafeOpen.h). False with the reason in error.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace sim
