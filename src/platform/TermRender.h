// Draws the screen model on an ANSI terminal: the bytes that bring a terminal showing one model
// up to another. Every cell is written in its own colours (a terminal's erase fills with colours
// of its own choosing), characters go out as UTF-8 through the PC character set, and the cursor
// ends at the model's cursor, shown or hidden as the model says.
#pragma once
#include <string>

#include "console/ScreenModel.h"

// The ANSI colour index (0-15) of a PC colour number (0-15). The PC numbers its colours with blue
// in the low bit and red in the high bit; ANSI the other way round. The mapping is its own
// inverse, so it also turns an ANSI index back into a PC number.
constexpr int PcToAnsi(int pc) {
  return (pc & 0x0A) | ((pc & 1) << 2) | ((pc & 4) >> 2);
}

// Bytes that change a terminal showing `shown` into one showing `next`. With full set the terminal
// content is taken as unknown and all 2000 cells are painted. Nothing is written for an unchanged
// model. The output never makes the terminal scroll: autowrap is switched off first.
std::string RenderScreen(const ScreenModel& shown, const ScreenModel& next, bool full);
