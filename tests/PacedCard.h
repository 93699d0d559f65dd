// The card's clock for end-to-end tests in a real terminal: the emulator paced to its modelled
// time on the 4 MB part with the slowest erase (0.6 s a sector), so that each sector's work lasts
// long enough to be seen, or met by a signal, on a busy machine.
#pragma once
#include "TmuxSession.h"

inline constexpr int kFlashSize = 4 << 20;
inline const TmuxSession::Env kPaced = {{"QELBAS_SIM_PACE", "1"}, {"QELBAS_SIM_CHIP", "202016"}};
inline constexpr int kLong = 60000;  // ms; only a failing run waits this long
