// Terminal set-up and the program-end boundary of the executables.
#include "platform/AppMain.h"

#include <cstdio>
#include <exception>

#include "app/ProgramEnd.h"
#include "app/Startup.h"
#include "console/Messages.h"
#include "platform/ExePath.h"
#include "platform/TerminalConsole.h"

int RunToolOnTerminal(int argc, char** argv, Ports& ports, const std::string& startNotice) {
  std::string error;
  bool plain = false;
  auto console = TerminalConsole::Open(error, &plain);
  if (!console) {
    std::fprintf(stderr, "QelBas_SPI: %s\n", error.c_str());
    return plain ? 2 : 1;
  }
  SetConsole(console.get());
  SetPorts(&ports);
  std::string failure;
  try {
    if (!startNotice.empty()) {
      std::string key;
      MsgBox(24, 1, 15, startNotice, key, 3000);
    }
    RunProgram(argc, argv, ExecutableFolder(argv[0]));
  } catch (const ProgramEnd&) {
  } catch (const std::exception& e) {
    failure = e.what();
  }
  console.reset();  // the terminal is given back before anything else is said
  SetConsole(nullptr);
  SetPorts(nullptr);
  if (!failure.empty()) {
    std::fprintf(stderr, "QelBas_SPI: unexpected failure: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
