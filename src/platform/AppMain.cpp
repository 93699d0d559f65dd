// Terminal set-up and the program-end boundary of the executables.
#include "platform/AppMain.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include "app/RunOutcome.h"
#include "app/Startup.h"
#include "console/ProgramEnd.h"
#include "platform/ExePath.h"
#include "platform/PresentingPorts.h"
#include "platform/StopSignals.h"
#include "platform/TerminalConsole.h"

int RunToolOnTerminal(int argc, char** argv, Ports& ports) {
  // Before the terminal is taken, so that its give-back is in place for a signal that ends the
  // program at once.
  StopSignals stopSignals;
  std::string error;
  auto console = TerminalConsole::Open(error);
  if (!console) {
    std::fprintf(stderr, "QelBas_SPI: %s\n", error.c_str());
    return kStatusNoStart;
  }
  SetConsole(console.get());
  PresentingPorts presenting(ports, *console);
  SetPorts(&presenting);
  std::string failure;
  std::string result;
  int status = kStatusFailed;
  try {
    RunProgram(argc, argv, ExecutableFolder(argv[0]));
  } catch (const ProgramEnd& end) {
    status = end.status;
    result = ResultText(end);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  console.reset();  // the terminal is given back before anything else is said
  SetConsole(nullptr);
  SetPorts(nullptr);
  if (!failure.empty()) {
    std::fprintf(stderr, "QelBas_SPI: unexpected failure: %s\n", failure.c_str());
    return kStatusFailed;
  }
  // Only now, with the shell's screen back, so that the result stays in view after the end. A
  // reader that has gone away costs the line, not the status.
  std::signal(SIGPIPE, SIG_IGN);
  std::fputs(result.c_str(), stdout);
  std::fflush(stdout);
  return status;
}
