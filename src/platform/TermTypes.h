// What the terminal console must know of the terminal when the machine cannot tell it: a service
// PC's minimal system (or a stick run in an empty root) may have no terminfo database and no
// locale files. Built-in entries for the common terminal types, and the character set read from
// the locale variables themselves.
#pragma once
#include <functional>
#include <string_view>

// The little the console uses of a terminal type's terminfo entry.
struct BuiltinTermType {
  std::string_view name;
  bool backgroundErase;  // bce: an erase fills with the background colour in force
};

// The built-in entry for a terminal type (linux, xterm, xterm-256color, screen, tmux, vt100,
// vt220 and their common variants), or nullptr. All of them address the cursor.
const BuiltinTermType* FindBuiltinTermType(std::string_view name);

// Whether the locale variables name a UTF-8 character set, by the order the C library reads
// them (LC_ALL, then LC_CTYPE, then LANG; the first that is set and not empty). For when the C
// library cannot load the locale the variables name. `getenv` is the environment to read.
bool LocaleVariablesSayUtf8(const std::function<const char*(const char*)>& getenv);
