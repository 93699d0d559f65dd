// The upper-casing rule of letter-command screens.
#include "console/Keys.h"

std::string UpperKey(std::string key) {
  for (auto& c : key) c = UpperKeyByte(c);
  return key;
}
