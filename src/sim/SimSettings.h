// The emulator's settings, read from QELBAS_SIM_* environment variables: which chip, where its
// content lives, what the FPGA reports, which faults to inject, where the counters go and whether
// the card keeps its own time.
#pragma once
#include <functional>
#include <string>

#include "sim/SimCard.h"

namespace sim {

struct SimSettings {
  std::string flashPath;  // QELBAS_SIM_FLASH, default QelBas_Sim.flash beside the executable
  bool flashFromVariable = false;  // named by QELBAS_SIM_FLASH (its messages then say so)
  std::string statsPath;  // QELBAS_SIM_STATS; empty: no statistics file
  SimCardConfig card;     // QELBAS_SIM_CHIP, QELBAS_SIM_FPGA_ID, QELBAS_SIM_FAULTS
  bool pace = false;      // QELBAS_SIM_PACE=1: held to the card's modelled time
};

// Reads the settings from the environment. `exeDir` is the folder of the executable. A bad
// value leaves `out` unspecified and returns false with a one-line message naming the variable.
bool ReadSimSettings(const std::string& exeDir, SimSettings& out, std::string& error);

// The same, with the variables looked up through `lookup` (null or empty: not set).
using EnvLookup = std::function<const char*(const char* name)>;
bool ParseSimSettings(const EnvLookup& lookup, const std::string& exeDir, SimSettings& out,
                      std::string& error);

}  // namespace sim
