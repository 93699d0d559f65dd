// Check and reflash runs with their log "QelBas_SPI.log".
#include "app/Runs.h"

#include "app/ProgramState.h"
#include "app/RunOutcome.h"
#include "app/ScreenPieces.h"
#include "app/Switches.h"
#include "board/Board.h"
#include "console/Console.h"
#include "console/Messages.h"
#include "console/ProgramEnd.h"
#include "console/RunLog.h"
#include "console/Text.h"
#include "console/TextViewer.h"
#include "flash/FlashRewrite.h"
#include "flash/Program.h"
#include "flash/Report.h"
#include "flash/Verify.h"
#include "image/Config.h"
#include "image/Jic.h"

namespace {
const char* const kRunLog = "QelBas_SPI.log";

// The job starts: until it is done and verified, any end of the program reports it as not done.
void StartRunLog(const std::string& job) {
  RunOutcome& run = Outcome();
  run.status = kStatusFailed;
  run.job = true;
  run.done = job;
  run.log = kRunLog;
  LogSelect(kRunLog);
  LogLine("Command: " + CmdLine);
  LogLine(" ");
  LogReflashIncomplete();
}

std::string Errors(int32_t count) {
  return std::to_string(count) + (count == 1 ? " error" : " errors");
}

int32_t ConditionalFlag() {
  return HasSwitch(CmdLine, "/COND") ? kSkipSameDesign : kRunAlways;
}

}  // namespace

void RunCheck() {
  RunOutcome& run = Outcome();
  int32_t condition = ConditionalFlag();
  StartRunLog("flash check");
  const int32_t total = ChkFlash(condition, kOnScreen, kToLog);
  LogSelect("");
  if (run.designSkipped)
    run.done = "check skipped, the card runs the image's design";
  else if (total == 0)
    run.done = "flash verified";
  else if (run.flashUnidentified)
    run.done = "flash check not done, the flash was not identified";
  else
    run.done = "flash check found " + Errors(total);
  if (total == 0) run.status = kStatusDone;
  if (total != 0) {
    ShowRunLog(kRunLog);
    Con().Cls();
  } else {
    Con().Pause(2000);
  }
  ExitProgram();
}

void RunReflash() {
  RunOutcome& run = Outcome();
  Console& con = Con();
  int32_t condition = ConditionalFlag();
  StartRunLog("reflash");
  PrintTitleBlock();
  con.PrintLn();
  con.PrintLn();
  ShowWarnBanner();
  con.PrintLn();
  con.PrintLn();
  ShowBoardHeader();
  con.PrintLn();
  con.PrintLn();
  std::string answer = "Y";
  if (!HasSwitch(CmdLine, "/SURE")) {
    con.Color(14);
    answer = con.LineInput(" Reflash - Do you want to continue [Y to continue] ");
    con.Color(7);
  }
  if (answer != "Y") {
    LogLine(" ");
    LogLine("User Abort");
    LogLine(" ");
    LogSelect("");
    run.done = "reflash not confirmed, flash untouched";
    ExitProgram();
  }
  const int32_t programErrors = PrgFlash(condition, kOnScreen, kToLog);
  const bool skipped = run.designSkipped;
  // Programming stops before its first erase when the flash is not identified.
  const bool untouched = run.flashUnidentified;
  const int32_t total =
      programErrors + ChkFlash(kRunAlways, kOnScreen, kToLog, [&](int32_t checkErrors) {
        const int32_t errors = programErrors + checkErrors;
        // A programming passed over is never called programming, and a verification that could
        // not identify the flash found no errors: it could not look.
        const std::string skipNote = "programming skipped, the card runs the image's design; ";
        if (untouched) {
          run.done = "reflash not done, the flash was not identified";
        } else if (run.flashUnidentified) {
          run.done = skipped              ? skipNote + "flash not identified at the check"
                     : programErrors != 0 ? "flash programming found " + Errors(programErrors) +
                                                "; flash not identified at the check"
                                          : "flash programmed; flash not identified at the check";
        } else if (skipped && errors != 0) {
          run.done = skipNote + "verification found " + Errors(errors);
        } else if (errors != 0) {
          run.done = "flash programming and verification found " + Errors(errors);
        } else {
          run.done = skipped
                         ? "programming skipped, the card runs the image's design; flash verified"
                         : "flash programmed and verified";
          run.status = kStatusDone;
        }
        // The flash holds a complete image again, or the verification has said that it does not:
        // a stop signal held back meanwhile ends the program here, before the failure line.
        EndFlashRewrite(errors == 0);
      });
  LogSelect("");
  if (total != 0) {
    ShowRunLog(kRunLog);
    ShowUpdateFailure();
    con.Cls();
    ExitProgram();
  }
  con.Pause(2000);
}
