// The texts the switches are found by in the command line (upper-cased, blank-terminated), and
// the rule that keeps them apart: a switch is a substring of the line, with no word boundary, so
// no switch's text may hold another's, and no text a switch takes may hold one either.
#pragma once
#include <array>
#include <string_view>

#include "app/Switches.h"

// The texts the command line is searched for, one for each row of the switch table.
inline constexpr auto kSwitchTexts = [] {
  std::array<std::string_view, kSwitchTable.size()> texts{};
  for (size_t i = 0; i < kSwitchTable.size(); ++i) texts[i] = kSwitchTable[i].match;
  return texts;
}();

// The texts a value-taking switch may be followed by: hexadecimal digits only, so that no value
// can hold a switch (no "/" in it) and none can name a path.
inline constexpr std::string_view kSwitchValueDigits = "0123456789ABCDEF";

namespace switch_names {
constexpr bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
// Upper-case letters and digits after the slash, for the upper-cased command line; "/C " and
// "/F " end in their blank.
constexpr bool WellFormed(std::string_view text) {
  if (text.size() < 2 || text[0] != '/') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const bool last = i + 1 == text.size();
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (last && c == ' '))) return false;
  }
  return true;
}
// No text holds another, also with the blank that ends an argument or the "=" of a value after
// it: each is found only where it was meant.
constexpr bool KeptApart(std::string_view a, std::string_view b) {
  for (std::string_view tail : {"", " ", "="}) {
    // b laid over a followed by the tail, at each place (string_view cannot be joined at compile
    // time).
    for (size_t start = 0; start <= a.size(); ++start) {
      if (start + b.size() > a.size() + tail.size()) break;
      bool match = true;
      for (size_t k = 0; k < b.size() && match; ++k) {
        const size_t at = start + k;
        const char c = at < a.size() ? a[at] : tail[at - a.size()];
        match = c == b[k];
      }
      if (match) return false;
    }
  }
  return true;
}
constexpr bool ValueDigitsHoldNoSwitch() {
  for (char c : kSwitchValueDigits)
    if (c == '/' || c == ' ') return false;
  return true;
}
constexpr bool AllApart() {
  for (size_t i = 0; i < kSwitchTexts.size(); ++i) {
    if (!WellFormed(kSwitchTexts[i])) return false;
    for (size_t j = 0; j < kSwitchTexts.size(); ++j)
      if (i != j && !KeptApart(kSwitchTexts[i], kSwitchTexts[j])) return false;
  }
  return ValueDigitsHoldNoSwitch();
}
}  // namespace switch_names
