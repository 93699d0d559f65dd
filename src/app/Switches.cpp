// The switch table and what is read from it.
#include "app/Switches.h"

#include <stdexcept>

#include "app/SwitchNames.h"

namespace {
// A plain substring search: text must already be upper-cased and end in a blank, or "/c" and a
// final "/C" are missed.
bool Found(const std::string& text, const Switch& s) {
  return text.find(s.match) != std::string::npos;
}
}  // namespace

static_assert(switch_names::AllApart(),
              "a switch's text holds another's: the command line would find both");

// Built on the first call and kept until the program ends, so the reference stays valid.
const std::vector<Switch>& Switches() {
  static const std::vector<Switch> table(kSwitchTable.begin(), kSwitchTable.end());
  return table;
}

bool HasSwitch(const std::string& cmdLine, const char* name) {
  for (const Switch& s : Switches())
    if (std::string(s.name) == name) return Found(cmdLine, s);
  // A name missing from the table throws, so a caller's typo cannot pass for a switch that was not
  // given.
  throw std::logic_error(std::string("no such switch: ") + name);
}

// Typed order and repeats drop out: "/F /C /F " gives "/C /F".
std::string CommandSwitches(const std::string& cmdLine) {
  std::string switches;
  for (const Switch& s : Switches())
    if (Found(cmdLine, s)) {
      if (!switches.empty()) switches += ' ';
      switches += s.name;
    }
  return switches;
}

std::vector<std::string> UsageLines() {
  std::vector<std::string> lines;
  // Rows with a null usage must be skipped, as no std::string can be built from a null pointer.
  for (const Switch& s : Switches())
    if (s.usage) lines.emplace_back(s.usage);
  return lines;
}

std::vector<std::string> NotUnderstood(int argc, const char* const* argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    // The word as the command line holds it: upper-cased and followed by its blank.
    std::string word = argv[i];
    // An empty argument is nothing typed.
    if (word.empty()) continue;
    for (auto& c : word)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    word += ' ';
    bool known = false;
    // "/CON " holds neither "/C " nor "/COND", so it is reported, while "x/menu" passes because it
    // contains "/MENU".
    for (const Switch& s : Switches()) known = known || Found(word, s);
    if (!known) words.emplace_back(argv[i]);
  }
  return words;
}
