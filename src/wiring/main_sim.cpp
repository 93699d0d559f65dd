// QelBas_SPI_sim: the tool on the board emulator. The emulator's settings come from QELBAS_SIM_*
// environment variables; a bad one is refused before the screen is taken over.
#include <cstdio>
#include <cstdlib>

#include "console/ProgramEnd.h"
#include "platform/ExePath.h"
#include "platform/StandardStreams.h"
#include "sim/EmulatedCard.h"
#include "wiring/AppMain.h"

int main(int argc, char** argv) {
  if (!KeepStandardStreamsOpen()) return kStatusNoStart;
  // The card's state, read without opening the emulator's flash.
  if (AsksForState(argc, argv)) return RunStateQuery(argc, argv);
  // The history is read before the emulated card (its folder lock, its flash file) is set up.
  if (const int status = ShowHistoryIfAsked(argc, argv); status >= 0) return status;
  sim::EmulatedCard emulated;
  std::string error;
  if (!emulated.Open(ExecutableFolder(argv[0]), error, /*oneCardPerFolder=*/true)) {
    std::fprintf(stderr, "QelBas_SPI_sim: %s\n", error.c_str());
    return EndNotStarted(argc, argv, error);
  }
  // The emulated card's state is kept only where asked for: it is not the real card's.
  const char* stateFolder = std::getenv("QELBAS_SIM_STATE");
  int status = RunTool(argc, argv, emulated.Driver(), stateFolder ? stateFolder : "");
  // Said after the result line: the run's outcome stands, the counters are what is missing.
  if (!emulated.WriteStats(error)) std::fprintf(stderr, "QelBas_SPI_sim: %s\n", error.c_str());
  return status;
}
