// QelBas_SPI_sim: the tool on the board emulator. The emulator's settings come from QELBAS_SIM_*
// environment variables; a bad one is refused before the screen is taken over.
#include <cstdio>
#include <fstream>

#include "platform/AppMain.h"
#include "platform/ExePath.h"
#include "sim/FlashFile.h"
#include "sim/Pacer.h"
#include "sim/SimCard.h"
#include "sim/SimSettings.h"

int main(int argc, char** argv) {
  sim::SimSettings settings;
  std::string error;
  if (!sim::ReadSimSettings(ExecutableFolder(argv[0]), settings, error)) {
    std::fprintf(stderr, "QelBas_SPI_sim: %s\n", error.c_str());
    return 2;
  }
  sim::FlashFile flash;
  if (!flash.Open(settings.flashPath, sim::DescribeChip(settings.card.jedecId).size, error)) {
    std::fprintf(stderr, "QelBas_SPI_sim: %s\n", error.c_str());
    return 2;
  }
  sim::SimCard card(settings.card, flash.Data());
  sim::Pacer pacer;
  sim::PacedCard paced(card, pacer);
  Ports& ports = settings.pace ? static_cast<Ports&>(paced) : card;
  int status = RunToolOnTerminal(argc, argv, ports);
  if (!settings.statsPath.empty()) {
    std::ofstream stats(settings.statsPath);
    card.WriteStats(stats);
  }
  return status;
}
