// Console choice and the program-end boundary of the executables.
#include "wiring/AppMain.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/ProgramState.h"
#include "app/RunOutcome.h"
#include "app/Startup.h"
#include "app/Unattended.h"
#include "console/DestructivePhase.h"
#include "console/ProgramEnd.h"
#include "platform/ExePath.h"
#include "platform/LineConsole.h"
#include "platform/StopSignals.h"
#include "platform/TerminalConsole.h"
#include "wiring/PresentingPorts.h"

namespace {
// The terminal when there is one that can show the screen; plain lines on standard output when
// there is no terminal at all (a boot-time unit, cron, SSH without one, a fleet tool) or one that
// cannot move its cursor. Null, with the reason said, when the run cannot start.
std::unique_ptr<Console> OpenConsole(int argc, char** argv, TerminalConsole*& terminal) {
  std::string error;
  bool plain = false;
  terminal = nullptr;
  if (auto console = TerminalConsole::Open(error, &plain)) {
    terminal = console.get();
    return console;
  }
  if (!plain) {
    std::fprintf(stderr, "QelBas_SPI: %s\n", error.c_str());
    return nullptr;
  }
  // Nothing is touched for a run that would wait for an answer nobody can give.
  if (std::string why = NeedsAPerson(BuildCmdLine(argc, argv)); !why.empty()) {
    std::fprintf(stderr, "QelBas_SPI: %s; %s\n", why.c_str(), error.c_str());
    return nullptr;
  }
  return LineConsole::OnStdout();
}
}  // namespace

int RunTool(int argc, char** argv, Ports& ports) {
  // Before the console is opened, so that a terminal's give-back is in place for a signal that
  // ends the program at once; a line console has nothing to give back and gets the same handling,
  // the destructive phase's deferral included.
  StopSignals stopSignals;
  TerminalConsole* terminal = nullptr;
  std::unique_ptr<Console> console = OpenConsole(argc, argv, terminal);
  if (!console) return kStatusNoStart;
  SetConsole(console.get());
  std::unique_ptr<PresentingPorts> presenting;
  if (terminal) presenting = std::make_unique<PresentingPorts>(ports, *terminal);
  SetPorts(presenting ? static_cast<Ports*>(presenting.get()) : &ports);
  std::string failure;
  std::string result;
  int status = kStatusFailed;
  try {
    RunProgram(argc, argv, ExecutableFolder(argv[0]));
  } catch (ProgramEnd& end) {
    // A stop signal that came as the program was already ending still decides how it ended.
    if (const int late = TakeLateStopSignal(); late != 0 && end.stopSignal == 0) {
      end.status = 128 + late;
      end.stopSignal = late;
    }
    status = end.status;
    result = ResultText(end);
    // Without a terminal the usage screen's switch list has just been said as its lines.
    if (!terminal && Outcome().usage && end.status == kStatusDone && end.message.empty())
      result.clear();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  console.reset();  // the terminal is given back (or the last lines said) before anything else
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
