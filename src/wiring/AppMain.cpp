// Console choice and the program-end boundary of the executables.
#include "wiring/AppMain.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>

#include "app/CardState.h"
#include "app/ProgramState.h"
#include "app/RunOutcome.h"
#include "app/Startup.h"
#include "app/Unattended.h"
#include "console/DestructivePhase.h"
#include "console/ProgramEnd.h"
#include "files/ExeFolder.h"
#include "files/StateFolder.h"
#include "flash/FlashRewrite.h"
#include "platform/CardLock.h"
#include "platform/ExePath.h"
#include "platform/LineConsole.h"
#include "platform/StopSignals.h"
#include "platform/TermInfo.h"
#include "platform/TerminalConsole.h"
#include "wiring/ConsoleChoice.h"
#include "wiring/PresentingPorts.h"

namespace {
// The full screen where a person is at the terminal the run needs (ConsoleChoice.h); plain lines
// on standard output everywhere else, and where the terminal cannot move its cursor. Null, with
// the reason said, when the run cannot start.
std::unique_ptr<Console> OpenConsole(int argc, char** argv, TerminalConsole*& terminal) {
  terminal = nullptr;
  const std::string person = NeedsAPerson(BuildCmdLine(argc, argv));
  bool backgroundErase = false;
  const std::string terminalReason = PlainTerminalReason(backgroundErase);
  const ConsoleFacts facts{isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1, !person.empty(),
                           terminalReason.empty()};
  std::string why = PlainLinesReason(facts, terminalReason);
  if (ChooseConsole(facts) == ConsoleKind::kScreen) {
    bool plain = false;
    if (auto console = TerminalConsole::Open(why, &plain)) {
      terminal = console.get();
      return console;
    }
    // A terminal on the standard streams that is not the process's own (no /dev/tty) serves
    // as none.
    if (!plain) {
      std::fprintf(stderr, "QelBas_SPI: %s\n", why.c_str());
      return nullptr;
    }
  }
  // Nothing is touched for a run that would wait for an answer nobody can give.
  if (!person.empty()) {
    std::fprintf(stderr, "QelBas_SPI: %s; %s\n", person.c_str(), why.c_str());
    return nullptr;
  }
  return LineConsole::OnStdout();
}

// Brings the card's state file up to date after a check or reflash; a state that cannot be kept
// is said on standard error after the result line, and the run's status stands.
void KeepCardState(const std::string& stateFolder, const std::string& exeFolder, int status) {
  if (stateFolder.empty()) return;
  const auto state = StateAfterRun(status, static_cast<int64_t>(std::time(nullptr)),
                                   QELBAS_VERSION, ReadKeptRecords(exeFolder));
  if (!state) return;
  StateFolderAccess access;
  access.haveGroup = LocalGroupId(kCardLockGroup, access.group);
  access.own = stateFolder == kCardStateFolder;
  std::string why;
  const int folder = OpenStateFolder(stateFolder, access, why);
  if (folder >= 0) {
    const bool kept = ReplaceInStateFolder(folder, kCardStateFile, CardStateText(*state), why);
    close(folder);
    if (kept) return;
  }
  std::fprintf(stderr, "QelBas_SPI: card state not kept in %s/%s: %s\n", stateFolder.c_str(),
               kCardStateFile, why.c_str());
}

bool IsStateWord(const char* word) {
  const std::string text(word);
  if (text.size() != 6) return false;
  std::string upper;
  for (char c : text) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
  return upper == "/STATE";
}
}  // namespace

bool AsksForState(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (IsStateWord(argv[i])) return true;
  return false;
}

int RunStateQuery(int argc, char** /*argv*/) {
  if (argc != 2) {
    std::fprintf(stderr, "QelBas_SPI: /STATE reads the card's state and does nothing else: give "
                         "it alone\n");
    return kStatusNoStart;
  }
  // The marker and the history lie in the folder of the running executable, never the
  // working folder.
  const std::string json =
      StateJson(ReadKeptRecords(RunningExecutableFolder()), ReflashIncomplete());
  std::signal(SIGPIPE, SIG_IGN);
  std::fputs(json.c_str(), stdout);
  return std::fflush(stdout) == 0 ? kStatusDone : kStatusFailed;
}

int RunTool(int argc, char** argv, Ports& ports, const std::string& stateFolder) {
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
  KeepCardState(stateFolder, ExecutableFolder(argv[0]), status);
  return status;
}
