// QelBas_SPI: the tool on the real card through the x86 I/O ports.
#include <cstdio>

#include "console/ProgramEnd.h"
#include "platform/CardLock.h"
#include "platform/HwPorts.h"
#include "wiring/AppMain.h"

int main(int argc, char** argv) {
  // Without the ports there is no card to work on: said before the screen is taken.
  std::string error;
  auto ports = OpenHwPorts(error);
  // One program at a time on the card, decided before any log file is written.
  if (!ports || !DropCapabilities(error) || !LockCard(error)) {
    std::fprintf(stderr, "QelBas_SPI: %s\n", error.c_str());
    return kStatusNoStart;
  }
  return RunTool(argc, argv, *ports);
}
