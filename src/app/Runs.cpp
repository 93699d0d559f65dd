// Check and reflash runs with their log "QelBas_SPI.log".
#include "app/Runs.h"

#include "app/ProgramState.h"
#include "app/ResultLine.h"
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
#include "flash/ReflashDecision.h"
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

// /COND keeps its meaning; /IFDIFF, which weighs the flash's content as well, acts only on
// programming (a check reads the whole flash anyway).
int32_t ConditionalFlag(bool programming) {
  if (programming && HasSwitch(CmdLine, "/IFDIFF")) return kSkipSameContent;
  return HasSwitch(CmdLine, "/COND") ? kSkipSameDesign : kRunAlways;
}

}  // namespace

void RunCheck() {
  RunOutcome& run = Outcome();
  int32_t condition = ConditionalFlag(false);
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
  int32_t condition = ConditionalFlag(true);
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
  if (run.contentSkipped) {
    // The compare that found the flash holding the image was the verification.
    LogSelect("");
    run.done = "programming skipped, the flash holds the image; flash verified";
    run.status = kStatusDone;
    con.Pause(2000);
    return;
  }
  // Why a reflash that weighs the content programmed, for its result line.
  const std::string because =
      condition == kSkipSameContent && !run.decidedBy.empty()
          ? ", programmed because " + ProgrammedBecause(run.decidedBy, run.firstDifference)
          : std::string();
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
          run.done = "flash programming and verification found " + Errors(errors) + because;
        } else {
          run.done = skipped
                         ? "programming skipped, the card runs the image's design; flash verified"
                         : "flash programmed and verified" + because;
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

void RunPlan() {
  RunOutcome& run = Outcome();
  Console& con = Con();
  const ReflashRule rule = HasSwitch(CmdLine, "/IFDIFF") ? ReflashRule::kSameContent
                           : HasSwitch(CmdLine, "/COND") ? ReflashRule::kSameDesign
                                          : ReflashRule::kAlways;
  // Until the plan is made, an end (a stop signal) says that it was not.
  run.status = kStatusFailed;
  OpenFlashScreen("Plan QEL Base Flash Update", kNotLogged);
  con.Color(7, 0);
  con.PrintLn();
  con.PrintLn();
  const int32_t fpgaId = ReportImageHeader(kOnScreen, kNotLogged);
  const bool incomplete = ReflashIncomplete();
  if (incomplete) ReportError(kReflashIncompleteText, kOnScreen, kNotLogged);
  if (!IdentifyFlash(kOnScreen, kNotLogged)) {
    run.done = "no plan, the flash was not identified";
    run.status = kStatusNoStart;
    WaitKeyAfterFailure();
    ExitProgram();
  }
  ReportLine("Compare Flash (Fpga code)", kOnScreen, kNotLogged);
  const FlashComparison flash = CompareFlashWithImage(true);
  run.flashContent = flash.holdsImage ? "holds the image" : flash.blank ? "blank" : "differs";
  run.firstDifference = flash.firstDifference;
  const ReflashPlan plan = PlanReflash(rule, fpgaId, RbfID, incomplete, flash);
  run.planAction = plan.program ? "program" : "skip";
  run.planReason = plan.reason;
  run.planVerifyFails = plan.verifyFails;
  run.decidedBy = plan.decidedBy;
  run.done = PlanText(plan, flash);
  std::string line = run.done;
  line[0] = 'P';
  ReportLine(line, kOnScreen, kNotLogged);
  ReportLine(" ", kOnScreen, kNotLogged);
  run.status = kStatusDone;
  con.Pause(2000);
  ExitProgram();
}
