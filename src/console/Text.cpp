// Line reading and hexadecimal digits.
#include "console/Text.h"

#include <cstdio>

// Reads lines byte by byte and converts hexadecimal text both ways. A last line without an end
// still counts; false comes only when no byte was left.
bool ReadTextLine(std::istream& in, std::string& line) {
  line.clear();
  int c = in.get();
  if (c == std::char_traits<char>::eof()) return false;
  while (c != std::char_traits<char>::eof() && c != '\r' && c != '\n') {
    line += static_cast<char>(c);
    c = in.get();
  }
  if (c == '\r' && in.peek() == '\n') in.get();
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint32_t LeadingHexValue(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    int d = HexDigitValue(c);
    if (d < 0) break;
    // Unsigned arithmetic drops the high bits: "123456789" gives 0x23456789.
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

std::string Hex(uint32_t value, int digits) {
  char s[16];
  // The width is a minimum: 0x1234 with 2 digits gives "1234".
  std::snprintf(s, sizeof s, "%0*X", digits, value);
  return s;
}
