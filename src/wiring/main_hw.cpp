// QelBas_SPI: the tool on the real card through the x86 I/O ports.
#include <cstdio>

#include "app/CardState.h"

#include "console/ProgramEnd.h"
#include "platform/CardLock.h"
#include "platform/HwPorts.h"
#include "platform/StandardStreams.h"
#include "wiring/AppMain.h"

int main(int argc, char** argv) {
  if (!KeepStandardStreamsOpen()) return kStatusNoStart;
  // The card's state for fleet tools, read before anything else: no port, lock, configuration
  // or image, and the capabilities given up first.
  if (AsksForState(argc, argv)) {
    std::string why;
    if (!DropCapabilities(why)) {
      std::fprintf(stderr, "QelBas_SPI: %s\n", why.c_str());
      return kStatusNoStart;
    }
    return RunStateQuery(argc, argv);
  }
  // The history is read on any machine, card or not: before the ports and the lock.
  if (const int status = ShowHistoryIfAsked(argc, argv); status >= 0) return status;
  // Without the ports there is no card to work on: said before the screen is taken.
  std::string error;
  auto ports = OpenHwPorts(error);
  // One program at a time on the card, decided before any log file is written. The lock is taken
  // while the capabilities are still held (root's own lock file may need them), then they go.
  if (!ports || !LockCard(error) || !DropCapabilities(error)) {
    std::fprintf(stderr, "QelBas_SPI: %s\n", error.c_str());
    return EndNotStarted(argc, argv, error);
  }
  return RunTool(argc, argv, *ports, kCardStateFolder);
}
