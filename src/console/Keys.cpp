// The named key table and the upper-casing rule.
#include "console/Keys.h"

namespace Key {
std::string F[13], ShiftF[13], CtrlF[13];
std::string Left, Right, Up, Down, PgUp, PgDn, CtrlLeft, CtrlRight, CtrlUp, CtrlDown, CtrlPgUp,
    CtrlPgDn, Ins, Del, Home, End, CtrlIns, CtrlDel, CtrlHome, CtrlEnd, Tab, ShiftTab, Enter, Esc;
}  // namespace Key

void FillKeyTable() {
  using namespace Key;
  for (int i = 1; i <= 10; ++i) {
    F[i] = Ext(0x3A + i);
    ShiftF[i] = Ext(0x53 + i);
    CtrlF[i] = Ext(0x5D + i);
  }
  F[11] = Ext(0x85);
  F[12] = Ext(0x86);
  ShiftF[11] = Ext(0x87);
  ShiftF[12] = Ext(0x88);
  CtrlF[11] = Ext(0x89);
  CtrlF[12] = Ext(0x8A);
  Left = Ext(0x4B);
  Right = Ext(0x4D);
  Up = Ext(0x48);
  Down = Ext(0x50);
  PgUp = Ext(0x49);
  PgDn = Ext(0x51);
  // These Ctrl keys deliver a lower-case scan code (0x73..0x77); the table holds them upper-cased
  // so that they match in the screens that upper-case their keys.
  CtrlLeft = Ext(0x53);
  CtrlRight = Ext(0x54);
  CtrlPgDn = Ext(0x56);
  CtrlHome = Ext(0x57);
  CtrlEnd = Ext(0x55);
  CtrlUp = Ext(0x8D);
  CtrlDown = Ext(0x91);
  CtrlPgUp = Ext(0x84);
  Ins = Ext(0x52);
  Del = Ext(0x53);
  Home = Ext(0x47);
  End = Ext(0x4F);
  CtrlIns = Ext(0x92);
  CtrlDel = Ext(0x93);
  // Built from characters rather than assigned from literals: GCC 12 at -O2 reports a false
  // overlap (-Wrestrict) in the short-literal assignment of std::string.
  Tab = std::string(1, '\t');
  ShiftTab = Ext(0x0F);
  Enter = std::string(1, '\r');
  Esc = std::string(1, '\x1b');
}

std::string UpperKey(std::string key) {
  for (auto& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return key;
}
