// Reading the terminal type that TERM names: its compiled terminfo entry where one is installed,
// else the built-in entries and the names of the ANSI terminal families.
#include "platform/TermInfo.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/TermTypes.h"

namespace {
// The cursor addressing (the string capability cup, number 10) of a compiled terminfo entry, ""
// when it has none: the header's six counts, the names, the booleans (padded to an even size),
// the numbers (2 or 4 bytes each by the format), the string offsets (-1 and -2 mean absent),
// then the strings. The boolean bce (number 28) says whether the terminal erases in the
// background colour in force.
std::string EntryCursorAddressing(const std::string& path, bool& backgroundErase) {
  backgroundErase = false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  unsigned char buf[4096];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  auto at = [&](size_t i) { return i + 1 < n ? buf[i] | (buf[i + 1] << 8) : -1; };
  int magic = at(0);
  if (magic != 0432 && magic != 01036) return {};
  size_t numberSize = magic == 01036 ? 4 : 2;
  int names = at(2), bools = at(4), numbers = at(6), strings = at(8);
  if (names < 0 || bools < 0 || numbers < 0 || strings <= 10) return {};
  size_t bce = 12 + static_cast<size_t>(names) + 28;
  backgroundErase = bools > 28 && bce < n && buf[bce] == 1;
  size_t offsets = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
  offsets += offsets % 2;
  offsets += static_cast<size_t>(numbers) * numberSize;
  int cup = at(offsets + 2 * 10);
  if (cup < 0 || cup >= 0xFFFE) return {};
  std::string text;
  for (size_t i = offsets + 2 * static_cast<size_t>(strings) + static_cast<size_t>(cup);
       i < n && buf[i] != 0; ++i)
    text += static_cast<char>(buf[i]);
  return text;
}

// Whether a terminal type without a terminfo entry here belongs to a family that takes ANSI
// cursor addressing. DEC's own line starts at the VT100: the VT50 and VT52 (two digits) move the
// cursor with sequences of their own.
bool AnsiFamily(const std::string& name) {
  if (name.size() >= 5 && name.rfind("vt", 0) == 0 && std::isdigit(uint8_t(name[2])) &&
      std::isdigit(uint8_t(name[3])) && std::isdigit(uint8_t(name[4])))
    return true;
  for (const char* family :
       {"xterm", "screen", "tmux", "linux", "rxvt", "konsole", "gnome", "putty", "ansi",
        "alacritty", "kitty", "foot", "st-", "wezterm", "iterm", "cygwin", "eterm"})
    if (name.rfind(family, 0) == 0) return true;
  return false;
}
}  // namespace

bool AnsiCursorAddressing(std::string_view cup) {
  // Padding ("$<5>", a delay for slow terminals of old) says nothing about the form.
  std::string form;
  for (size_t i = 0; i < cup.size(); ++i) {
    if (cup.substr(i, 2) == "$<") {
      size_t end = cup.find('>', i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    form += cup[i];
  }
  // ESC [ row ; column H (or f, its twin), both counted from 1.
  return form == "\x1b[%i%p1%d;%p2%dH" || form == "\x1b[%i%p1%d;%p2%df";
}

// Why the terminal named by TERM cannot show the screen ("" when it can): the screen is drawn
// with ANSI sequences, so the terminal must move its cursor the ANSI way. Its terminfo entry
// tells; where none is installed, the name must be one of the common ANSI terminal families.
std::string PlainTerminalReason(bool& backgroundErase) {
  backgroundErase = false;
  const char* term = std::getenv("TERM");
  if (!term || !*term) return "TERM is not set: no terminal type to draw the screen on";
  std::string name = term;
  const std::string cannot =
      "the terminal (TERM=" + name + ") cannot move the cursor to draw the screen";
  if (name == "dumb" || name == "unknown" || name.find('/') != std::string::npos) return cannot;
  std::vector<std::string> dirs;
  if (const char* t = std::getenv("TERMINFO"); t && *t) dirs.push_back(t);
  if (const char* h = std::getenv("HOME"); h && *h) dirs.push_back(std::string(h) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS"))
    for (std::string rest = list; !rest.empty();) {
      size_t colon = rest.find(':');
      if (colon != 0) dirs.push_back(rest.substr(0, colon));
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                        "/usr/lib/terminfo", "/usr/local/share/terminfo"})
    dirs.push_back(d);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const auto& d : dirs)
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      std::string path = d + "/" + sub + "/" + name;
      if (access(path.c_str(), R_OK) != 0) continue;
      std::string cup = EntryCursorAddressing(path, backgroundErase);
      if (cup.empty()) return cannot;
      if (!AnsiCursorAddressing(cup))
        return "the terminal (TERM=" + name +
               ") does not take the ANSI cursor moves that draw the screen";
      return {};
    }
  if (const BuiltinTermType* builtin = FindBuiltinTermType(name)) {
    backgroundErase = builtin->backgroundErase;
    return {};
  }
  if (AnsiFamily(name)) return {};
  return "the terminal type TERM=" + name + " is unknown here (no terminfo entry)";
}
