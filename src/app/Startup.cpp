// Start-up order, dispatch and the usage screen.
#include "app/Startup.h"

#include <filesystem>

#include "app/Approval.h"
#include "app/ProgramState.h"
#include "app/ResultLine.h"
#include "app/Runs.h"
#include "app/ScreenPieces.h"
#include "app/ServiceMenu.h"
#include "app/Switches.h"
#include "board/Board.h"
#include "console/Console.h"
#include "console/DestructivePhase.h"
#include "console/Keys.h"
#include "console/Messages.h"
#include "console/ProgramEnd.h"
#include "console/RunLog.h"
#include "flash/FlashRewrite.h"
#include "flash/Program.h"
#include "image/Config.h"
#include "image/Jic.h"

void ShowUsage() {
  Console& con = Con();
  PrintTitleBlock();
  con.PrintLn();
  ShowWarnBanner();
  con.PrintLn();
  ShowBoardHeader();
  con.PrintLn();
  for (const std::string& line : UsageLines()) con.PrintLn(line);
  con.PrintLn();
  if (ReflashIncomplete()) {
    con.Color(12);
    con.PrintLn(std::string(" ") + kReflashIncompleteText);
    con.Color(7);
  }
  Outcome().usage = true;
  // Where standard input is no terminal, nobody can answer the menu (as /MENU is refused then):
  // the screen is shown and the run ends.
  if (!con.InputIsTerminal()) return;
  if (UpperKey(WaitKey()) == "M") ServiceMenu();
}

void RunProgram(int argc, const char* const* argv, const std::string& exeFolder) {
  Console& con = Con();
  InitImageBuffer();
  ResetConsoleToolkit();
  ResetRunLogs();
  // A signal that met the program before it got here (the terminal being set up) still counts.
  ResetDestructivePhase(/*keepPending=*/true);
  Outcome() = RunOutcome{};
  for (auto& v : BitRevTable) v = 0;

  con.SetSize(80, 25);
  con.Locate(0, 0, 0);
  con.Cls();
  CmdLine = BuildCmdLine(argc, argv);
  Outcome().command = CommandSwitches(CmdLine);
  Outcome().notUnderstood = NotUnderstood(argc, argv);
  // A malformed approved hash is refused before anything is read.
  std::string refusal;
  Outcome().approvedSha256 = ApprovedSha256(CmdLine, refusal);
  if (!refusal.empty()) FatalStartError(refusal);
  ExeFolder = exeFolder;
  std::error_code ec;
  std::filesystem::current_path(ExeFolder, ec);
  ProgTitle = kProgramTitle;
  BoardPorts = BoardPortMap{};
  LastFpgaId = -1;
  ReadCfgFile();
  LoadImageFile();
  // Before the reset line is released: an image that is not the approved one never meets the card.
  RefuseUnapprovedImage();
  InitBitRevTable();
  ReleaseResetLine();
  con.Cls();
  Outcome().status = kStatusDone;  // until a job is asked, there is nothing to fail

  // A plan writes nothing, whatever else the command line asks: it comes before every job.
  if (HasSwitch(CmdLine, "/PLAN")) RunPlan();
  bool runCompleted = false;
  if (HasSwitch(CmdLine, "/C")) RunCheck();
  if (HasSwitch(CmdLine, "/F")) {
    RunReflash();
    runCompleted = true;
  }
  if (HasSwitch(CmdLine, "/RESET")) {
    con.PrintLn("XT Bus Reset");
    {
      // A stop signal during the reset's settle time waits for its end, so that the result line
      // can tell whether the reset was made.
      HoldStopSignals reset;
      XtBusReset(500);
      Outcome().busReset = true;
      // The design the card came up with, for the run's record; the result line keeps the one
      // read before the reset.
      const int32_t before = LastFpgaId;
      Outcome().cardDesignAfter = GetFpgaId();
      LastFpgaId = before;
    }
    Outcome().done += Outcome().done.empty() ? "XT bus reset" : ", XT bus reset";
    runCompleted = true;
  }
  if (runCompleted) ExitProgram();
  if (HasSwitch(CmdLine, "/MENU")) {
    ServiceMenu();
    ExitProgram();
  }
  ShowUsage();
  ExitProgram();
}
