// Console choice and the program-end boundary of the executables.
#include "wiring/AppMain.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>

#include "app/CardState.h"
#include "app/ProgramState.h"
#include "app/RunRecord.h"
#include "app/ResultLine.h"
#include "app/Startup.h"
#include "app/Switches.h"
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
std::unique_ptr<Console> OpenConsole(int argc, char** argv, TerminalConsole*& terminal,
                                     std::string& refusal) {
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
      refusal = why;
      return nullptr;
    }
  }
  // Nothing is touched for a run that would wait for an answer nobody can give.
  if (!person.empty()) {
    std::fprintf(stderr, "QelBas_SPI: %s; %s\n", person.c_str(), why.c_str());
    refusal = person + "; " + why;
    return nullptr;
  }
  return LineConsole::OnStdout();
}
// Names on standard error the words of the command line that hold no switch: the run goes on
// without them, and a misspelt switch in a boot unit or a playbook must not pass unseen. Said
// once the terminal is the shell's again, where the full screen cannot wipe it.
void SayNotUnderstood(int argc, char** argv) {
  const std::vector<std::string> words = NotUnderstood(argc, argv);
  if (words.empty()) return;
  std::string line = "QelBas_SPI: not understood:";
  for (std::string word : words) {
    for (char& c : word)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    line += " " + word;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The record on standard output, once the terminal is the shell's again.
void PrintLast(const std::string& text) {
  std::signal(SIGPIPE, SIG_IGN);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The end of a run that never reached the tool's start-up.
int NotStarted(int argc, char** argv, const std::string& reason) {
  SayNotUnderstood(argc, argv);
  ProgramEnd end(kStatusNoStart, reason);
  Outcome().notUnderstood = NotUnderstood(argc, argv);
  AppendEndedRecord(end);
  if (JsonWanted()) PrintLast(EndedRecord(end) + "\n");
  return kStatusNoStart;
}

// Brings the card's state file up to date after a check or reflash, where the installation made
// its folder; a state that cannot be kept is said on standard error after the result line, and
// the run's status stands.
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
  // No state folder: the installation set up no monitoring here.
  if (folder < 0 && errno == ENOENT) return;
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


int ShowHistoryIfAsked(int argc, char** argv) {
  if (!HistoryWanted(argc, argv)) return -1;
  BeginRunRecord(argc, argv, ExecutableFolder(argv[0]));
  std::string text;
  const int status = HistoryReport(HistoryPath(), JsonWanted(), text);
  if (status == kStatusDone)
    PrintLast(text);
  else
    std::fputs(text.c_str(), stderr);
  return status;
}

int EndNotStarted(int argc, char** argv, const std::string& reason) {
  BeginRunRecord(argc, argv, ExecutableFolder(argv[0]));
  return NotStarted(argc, argv, reason);
}

int RunTool(int argc, char** argv, Ports& ports, const std::string& stateFolder) {
  // Before the console is opened, so that a terminal's give-back is in place for a signal that
  // ends the program at once; a line console has nothing to give back and gets the same handling,
  // the destructive phase's deferral included.
  StopSignals stopSignals;
  BeginRunRecord(argc, argv, ExecutableFolder(argv[0]));
  TerminalConsole* terminal = nullptr;
  std::string refusal;
  std::unique_ptr<Console> console = OpenConsole(argc, argv, terminal, refusal);
  if (!console) return NotStarted(argc, argv, refusal);
  SetConsole(console.get());
  console->SetInputIsTerminal(isatty(STDIN_FILENO) == 1);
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
    // Into the history first, so that the result can say when it could not be.
    AppendEndedRecord(end);
    result = ResultText(end);
    // Without a terminal the usage screen's switch list has just been said as its lines.
    if (!terminal && Outcome().usage && end.status == kStatusDone && end.message.empty())
      result.clear();
    if (JsonWanted()) result = EndedRecord(end) + "\n";
  } catch (const std::exception& e) {
    failure = e.what();
    const ProgramEnd end(kStatusFailed, "unexpected failure: " + failure);
    AppendEndedRecord(end);
    if (JsonWanted()) result = EndedRecord(end) + "\n";
  }
  console.reset();  // the terminal is given back (or the last lines said) before anything else
  SetConsole(nullptr);
  SetPorts(nullptr);
  SayNotUnderstood(argc, argv);
  if (!failure.empty()) {
    std::fprintf(stderr, "QelBas_SPI: unexpected failure: %s\n", failure.c_str());
    PrintLast(result);
    ResetRunRecord();
    return kStatusFailed;
  }
  // Only now, with the shell's screen back, so that the result stays in view after the end. A
  // reader that has gone away costs the line, not the status.
  PrintLast(result);
  KeepCardState(stateFolder, ExecutableFolder(argv[0]), status);
  ResetRunRecord();
  return status;
}
