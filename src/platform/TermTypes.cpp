// Built-in terminal types and the locale variables' character set (see TermTypes.h).
#include "platform/TermTypes.h"

#include <array>
#include <cctype>
#include <string>

namespace {
// The values are those of the ncurses terminfo database's entries of the same names.
constexpr std::array<BuiltinTermType, 12> kTypes{{
    {"linux", true},
    {"xterm", true},
    {"xterm-256color", true},
    {"xterm-color", false},
    {"screen", false},
    {"screen-256color", false},
    {"tmux", false},
    {"tmux-256color", false},
    {"vt100", false},
    {"vt102", false},
    {"vt220", false},
    {"ansi", false},
}};
}  // namespace

const BuiltinTermType* FindBuiltinTermType(std::string_view name) {
  for (const auto& type : kTypes)
    if (type.name == name) return &type;
  return nullptr;
}

bool LocaleVariablesSayUtf8(const std::function<const char*(const char*)>& getenv) {
  const char* value = nullptr;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = getenv(var);
    if (value && *value) break;
    value = nullptr;
  }
  if (!value) return false;
  // language[_territory][.codeset][@modifier]; the codeset's spelling varies (UTF-8, utf8).
  std::string_view locale = value;
  const size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = locale.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded;
  for (char c : codeset)
    if (c != '-' && c != '_')
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded == "utf8";
}
