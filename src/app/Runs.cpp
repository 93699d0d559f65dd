// Check and reflash runs with their log "QelBas_SPI.log".
#include "app/Runs.h"

#include "app/ProgramState.h"
#include "app/RunOutcome.h"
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
  RunStatus = kStatusFailed;
  Outcome.job = true;
  Outcome.done = job;
  Outcome.log = kRunLog;
  LogSelect(kRunLog);
  LogLine("Command: " + CmdLine);
  LogLine(" ");
  LogReflashIncomplete();
}

std::string Errors(int32_t count) {
  return std::to_string(count) + (count == 1 ? " error" : " errors");
}

int32_t ConditionalFlag() {
  return CmdLine.find("/COND") != std::string::npos ? 1 : 0;
}

// A label in the default colour followed by its value in yellow.
void ValueLine(const std::string& label, const std::string& value) {
  Console& con = Con();
  con.Print(label);
  con.Color(14);
  con.PrintLn(value);
  con.Color(7);
}
}  // namespace

void LogReflashIncomplete() {
  if (!ReflashIncomplete()) return;
  LogLine(kReflashIncompleteText);
  LogLine(" ");
}

void PrintTitleBlock() {
  Console& con = Con();
  con.Color(15);
  con.PrintLn(ProgTitle + ":");
  con.PrintLn(std::string(ProgTitle.size() + 2, '-'));
}

void ShowWarnBanner() {
  Console& con = Con();
  con.Color(15, 12);
  con.Locate(0, 3);
  con.PrintLn(" In case of bad use of this Software, or in case of Power Supply Failure   ");
  con.Locate(0, 3);
  con.PrintLn(" during update, the unit will be unusable and must be returned to factory! ");
  con.Color(7, 0);
  con.PrintLn();
}

void ShowBoardHeader() {
  Console& con = Con();
  const int32_t fpgaId = GetFpgaId();
  con.PrintLn(" Qel Base Board");
  con.PrintLn();
  ValueLine(" Current FPGA ID: ", "0x" + Hex(static_cast<uint32_t>(fpgaId), 2));
  con.PrintLn();
  ValueLine(" FPGA Path for Update........: ", FpgaPath.empty() ? "EXE Path" : FpgaPath);
  ValueLine(" FPGA Filename for Update....: ", FpgaFileName);
  ValueLine(" FPGA File Date and Time.....: ", FpgaFileDate);
  con.PrintLn();
}

void ShowUpdateFailure() {
  Console& con = Con();
  con.DiscardTypedKeys();  // only a key pressed once the notice shows dismisses it
  con.Cls();
  con.Color(15, 12);
  con.Locate(6, 3);
  con.PrintLn(" Update Failure - Do not Reset or Switch Off Unit - Please Contact Factory ");
  con.Locate(13, 26);
  con.PrintLn(" Press any Key to Continue ");
  con.Locate(20, 1);
  WaitKey();
}

void RunCheck() {
  int32_t condition = ConditionalFlag();
  StartRunLog("flash check");
  const int32_t total = ChkFlash(condition, 1, 1);
  LogSelect("");
  if (DesignSkipped)
    Outcome.done = "check skipped, the card runs the image's design";
  else if (total == 0)
    Outcome.done = "flash verified";
  else
    Outcome.done = "flash check found " + Errors(total);
  if (total == 0) RunStatus = kStatusDone;
  if (total != 0) {
    ShowRunLog(kRunLog);
    Con().Cls();
  } else {
    Con().Pause(2000);
  }
  ExitProgram();
}

void RunReflash() {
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
  if (CmdLine.find("/SURE") == std::string::npos) {
    con.Color(14);
    answer = con.LineInput(" Reflash - Do you want to continue [Y to continue] ");
    con.Color(7);
  }
  if (answer != "Y") {
    LogLine(" ");
    LogLine("User Abort");
    LogLine(" ");
    LogSelect("");
    Outcome.done = "reflash not confirmed, flash untouched";
    ExitProgram();
  }
  int32_t total = PrgFlash(condition, 1, 1);
  const bool skipped = DesignSkipped;
  total += ChkFlash(0, 1, 1);
  if (total != 0) {
    Outcome.done = "flash programming and verification found " + Errors(total);
  } else {
    Outcome.done = skipped
                       ? "programming skipped, the card runs the image's design; flash verified"
                       : "flash programmed and verified";
    RunStatus = kStatusDone;
  }
  // The flash holds a complete image again, or the verification has said that it does not: a
  // stop signal held back meanwhile ends the program here.
  EndFlashRewrite(total == 0);
  LogSelect("");
  if (total != 0) {
    ShowRunLog(kRunLog);
    ShowUpdateFailure();
    con.Cls();
    ExitProgram();
  }
  con.Pause(2000);
}
