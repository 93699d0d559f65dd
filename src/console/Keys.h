// Key codes: "" for no key, one byte for a character key, or 0xFF followed by the PC keyboard's
// extended scan code. The named key table holds the codes that screens compare against, and
// letter-command screens upper-case a key before comparing it.
#pragma once
#include <string>

namespace Key {
// Builds an extended key code.
inline std::string Ext(unsigned char scan) {
  return std::string{'\xFF', static_cast<char>(scan)};
}

// The named key table, filled once at start-up (FillKeyTable).
extern std::string F[13], ShiftF[13], CtrlF[13];  // index 1..12
extern std::string Left, Right, Up, Down, PgUp, PgDn, CtrlLeft, CtrlRight, CtrlUp, CtrlDown,
    CtrlPgUp, CtrlPgDn, Ins, Del, Home, End, CtrlIns, CtrlDel, CtrlHome, CtrlEnd, Tab, ShiftTab,
    Enter, Esc;
}  // namespace Key

void FillKeyTable();

// Upper-cases a key code the way letter-command screens do: every byte a..z, in either byte of
// the code, becomes its capital; nothing else changes.
std::string UpperKey(std::string key);
