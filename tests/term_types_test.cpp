// The built-in terminal types and the character set from the locale variables.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/TermTypes.h"

namespace {

TEST(TermTypes, LocaleVariablesByPrecedenceAndSpelling) {
  struct Case {
    std::map<std::string, std::string> env;
    bool utf8;
  };
  const Case cases[] = {
      {{}, false},
      {{{"LANG", "C.UTF-8"}}, true},
      {{{"LANG", "de_DE.utf8@euro"}}, true},
      {{{"LANG", "en_US.ISO-8859-1"}}, false},
      {{{"LANG", "C"}}, false},
      {{{"LANG", "UTF-8"}}, false},  // no codeset part: a language named so, not a charset
      {{{"LC_CTYPE", "POSIX"}, {"LANG", "C.UTF-8"}}, false},
      {{{"LC_ALL", "en_GB.Utf_8"}, {"LC_CTYPE", "C"}}, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "C.UTF-8"}}, true},  // empty counts as unset
  };
  for (const auto& c : cases) {
    auto get = [&](const char* var) -> const char* {
      auto it = c.env.find(var);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(LocaleVariablesSayUtf8(get), c.utf8) << shown;
  }
}

// Each built-in entry agrees with the terminfo database of this machine, where it has the type.
TEST(TermTypes, BuiltinEntriesAgreeWithTheTerminfoDatabase) {
  EXPECT_EQ(FindBuiltinTermType("xterm-kitty"), nullptr);
  int compared = 0;
  for (const char* name :
       {"linux", "xterm", "xterm-256color", "xterm-color", "screen", "screen-256color", "tmux",
        "tmux-256color", "vt100", "vt102", "vt220", "ansi"}) {
    const BuiltinTermType* type = FindBuiltinTermType(name);
    ASSERT_NE(type, nullptr) << name;
    std::string entry;
    if (FILE* p = popen(("infocmp -1 " + std::string(name) + " 2>/dev/null").c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) entry += buf;
      pclose(p);
    }
    if (entry.empty()) continue;
    ++compared;
    EXPECT_NE(entry.find("\tcup="), std::string::npos) << name;
    EXPECT_EQ(entry.find("\tbce,") != std::string::npos, type->backgroundErase) << name;
  }
  if (compared == 0) GTEST_SKIP() << "no terminfo database (infocmp) to compare with";
}

}  // namespace
