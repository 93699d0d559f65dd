// Service menu: one screen with the configured image and the board's design identifier, and
// single-key commands. Each command that writes or checks the flash keeps its own run log.
#include "app/ServiceMenu.h"

#include <string>

#include "app/ProgramState.h"
#include "app/ResultLine.h"
#include "app/RunRecord.h"
#include "app/ScreenPieces.h"
#include "board/Board.h"
#include "board/FlashCmd.h"
#include "console/Console.h"
#include "console/Keys.h"
#include "console/Messages.h"
#include "console/RunLog.h"
#include "console/Text.h"
#include "console/TextViewer.h"
#include "flash/Dump.h"
#include "flash/FlashRewrite.h"
#include "flash/Program.h"
#include "flash/Report.h"
#include "flash/SelfTest.h"
#include "flash/Verify.h"
#include "image/Config.h"
#include "image/Jic.h"

namespace {
// The commands' logs, in the executable's folder: the combined runs A and B, the check C, the
// programming without check L, and the self-tests' report.
constexpr const char* kAllLog = "QelBas_All.log";
constexpr const char* kCheckLog = "QelBas_Chk.log";
constexpr const char* kProgramLog = "QelBas_Prg.log";
constexpr const char* kTestReport = "QelBas_Tst.txt";

// What the command under way found (for its record): -1 when it neither passes nor fails.
int32_t commandErrors = -1;

void DrawMenu() {
  Console& con = Con();
  con.Cls();
  con.Locate(1, 1, 0);
  static const char* const kLines[] = {
      "                                  Path:",
      "                                  File:",
      "                                  Date:",
      " <C> Check SPI Flash                   ",
      " <L> Load SPI Flash               Current RBF:",
      "",
      "",
      " <R> XT bus Reset                 <1> SPI 1MB Flash test",
      " <U> SPI dump 24bit               <4> SPI 4MB Flash test",
      " <P> GP Debug                     <8> SPI 8MB Flash test",
      " <Q> Quit                         <F> SPI 4MB Fast  test",
      "",
      "",
      " <A> SPI Fast test + Prg + Chk + XT Bus reset",
      " <B> Prg + Chk",
  };
  for (const char* line : kLines) con.PrintLn(line);
  con.Locate(1, 1);
  con.Print(ProgTitle);
  con.Locate(2, 1);
  con.Print(std::string(ProgTitle.size() + 1, '-'));
  con.Locate(22, 1);
  ShowWarnBanner();
  const int32_t fpgaId = GetFpgaId();
  con.Color(14);
  con.Locate(1, 41);
  con.Print(FpgaPath.empty() ? "EXE Path" : FpgaPath);
  con.Locate(2, 41);
  con.Print(FpgaFileName);
  con.Locate(3, 41);
  con.Print(FpgaFileDate);
  con.Locate(5, 48);
  con.Print("0x" + Hex(static_cast<uint32_t>(fpgaId), 2));
  con.Color(7);
}

int32_t Program() {
  return PrgFlash(kRunAlways, kOnScreen, kToLog);
}

int32_t Check() {
  return ChkFlash(kRunAlways, kOnScreen, kToLog);
}

// The check after a programming: its result ends the write (see ChkFlash); the image is there
// when neither the programming nor the check found an error.
int32_t CheckEndingTheWrite(int32_t programErrors) {
  return ChkFlash(kRunAlways, kOnScreen, kToLog,
                  [&](int32_t checkErrors) { EndFlashRewrite(programErrors + checkErrors == 0); });
}

// Closes the command's log and, when the command failed, shows it (and for commands that wrote
// the flash, the update-failure notice).
void FinishRun(const std::string& log, int32_t errors, bool wroteFlash) {
  commandErrors = errors;
  LogSelect("");
  if (errors == 0) return;
  ShowRunLog(log);
  if (wroteFlash) ShowUpdateFailure();
}

void SelfTestCommand(int32_t fast, int32_t sectors, int32_t lastPage) {
  LogSelect(kTestReport);
  commandErrors = TstFlash(fast, sectors, lastPage);
  EndFlashRewrite(false);
  LogSelect("");
  ShowRunLog(kTestReport);
}

void CombinedRun() {
  Console& con = Con();
  LogSelect(kAllLog);
  LogReflashIncomplete();
  con.PrintLn("Check SPI");
  // One rewrite from the test's first erase until the image is back and checked: the test's and
  // the programming's writes nest in it (flash/FlashRewrite.h, WriteFlash), and the check ends it.
  BeginFlashRewrite(kUntilImage);
  int32_t sum = TstFlash(kTestFourSectors, SectorsInMb(4), kTestWholeSector);
  con.PrintLn("Prg Flash");
  int32_t image = Program();
  con.PrintLn("Check Flash");
  image += CheckEndingTheWrite(image);
  sum += image;
  if (sum == 0) {
    con.PrintLn("Reset XT Bus");
    XtBusReset(750);
  } else {
    con.PrintLn("Skip XT Bus Reset due to Update Failure");
  }
  FinishRun(kAllLog, sum, true);
}

void ReadIdLoop() {
  Console& con = Con();
  con.Cls();
  con.PrintLn("Loop Read SPI ID");
  int32_t mfr, type, cap;
  do {
    PrgSpi_RdId(mfr, type, cap);
  } while (con.InKey().empty());
}

void ProgramAndCheck() {
  Console& con = Con();
  LogSelect(kAllLog);
  LogReflashIncomplete();
  con.PrintLn("Prg Flash");
  int32_t sum = Program();
  con.PrintLn("Check Flash");
  sum += CheckEndingTheWrite(sum);
  FinishRun(kAllLog, sum, true);
}

void CheckCommand() {
  LogSelect(kCheckLog);
  FinishRun(kCheckLog, Check(), false);
}

void LoadCommand() {
  LogSelect(kProgramLog);
  LogReflashIncomplete();
  const int32_t errors = Program();
  // Programmed but not verified: the marker stays until a reflash verifies.
  EndFlashRewrite(false);
  FinishRun(kProgramLog, errors, true);
}

void ResetCommand() {
  Con().Cls();
  Con().PrintLn("Reset XT Bus");
  XtBusReset(500);
}

// The 8 MB test writes and checks only the first two pages of each sector.
constexpr int32_t kTestTwoPages = 1;

// The menu's commands, each a key (in the form that matches an upper-cased key) and what it
// does; Q, which leaves the menu, is not among them.
// record: what the card's history calls a command that reads or writes the flash (null: the
// command keeps no record), with its log.
struct Command {
  KeyCode key;
  void (*run)();
  const char* record = nullptr;
  const char* log = "";
};
constexpr Command kCommands[] = {
    {KeyCode('A'), CombinedRun, "SPI fast test, programming, check and XT bus reset", kAllLog},
    {KeyCode('B'), ProgramAndCheck, "flash programming and check", kAllLog},
    {KeyCode('C'), CheckCommand, "flash check", kCheckLog},
    {KeyCode('L'), LoadCommand, "flash programming without check", kProgramLog},
    {KeyCode('U'), DumpFlash, "flash dump"},
    {KeyCode('P'), ReadIdLoop},
    {KeyCode('R'), ResetCommand},
    {KeyCode('1'), [] { SelfTestCommand(kTestEverySector, SectorsInMb(1), kTestWholeSector); },
     "SPI 1MB flash test", kTestReport},
    {KeyCode('4'), [] { SelfTestCommand(kTestEverySector, SectorsInMb(4), kTestWholeSector); },
     "SPI 4MB flash test", kTestReport},
    {KeyCode('8'), [] { SelfTestCommand(kTestEverySector, SectorsInMb(8), kTestTwoPages); },
     "SPI 8MB flash test", kTestReport},
    {KeyCode('F'), [] { SelfTestCommand(kTestFourSectors, SectorsInMb(4), kTestWholeSector); },
     "SPI 4MB fast flash test", kTestReport},
};

// A command with a record: its start is noted (a write in it appends its started record) and
// its end appended to the history, what it found said as the result line says a job's.
void RunRecorded(const Command& command) {
  if (!command.record) {
    command.run();
    return;
  }
  const char key = command.key.View()[0];
  NoteMenuCommand(key, command.log);
  commandErrors = -1;
  command.run();
  std::string done = command.record;
  if (commandErrors > 0)
    done += " found " + std::to_string(commandErrors) +
            (commandErrors == 1 ? " error" : " errors");
  else if (commandErrors == 0)
    done += " passed";
  AppendMenuRecord(key, done, commandErrors);
}
}  // namespace

void ServiceMenu() {
  // The menu is no job of its own: leaving it with Q ends the program as done, whatever its
  // commands came to (they show their own failures and logs).
  Outcome().usage = false;
  Outcome().done = "service menu";
  ReleaseResetLine();
  for (;;) {
    DrawMenu();
    std::string key = UpperKey(WaitKey());
    if (key == "Q") {
      Outcome().done = "service menu left";
      return;
    }
    if (const Command* command = FindKey(kCommands, key)) RunRecorded(*command);
  }
}
