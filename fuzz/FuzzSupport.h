// What both fuzz targets share: a property check that aborts (so libFuzzer keeps the input), a
// private working folder, and a fresh virtual console per input with keys for every message
// box a fatal path may show.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/Messages.h"
#include "support/VirtualConsole.h"

#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// A temporary folder made the working folder for the whole fuzzing process, removed at exit.
// The name is never freed: the exit handler runs after static objects are gone.
inline const std::string& FuzzFolder() {
  static const std::string* folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qelbas_fuzz_XXXXXX").string();
    auto* made = new std::string(mkdtemp(tmpl.data()));
    std::filesystem::current_path(*made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(FuzzFolder(), ec);
    });
    return made;
  }();
  return *folder;
}

// The console for one input, installed while it lives.
struct FuzzConsole {
  FuzzConsole() {
    SetConsole(&con);
    ResetConsoleToolkit();
    for (int i = 0; i < 8; ++i) con.AddKey("\r");
  }
  VirtualConsole con;
};
