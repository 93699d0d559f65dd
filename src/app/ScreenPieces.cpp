// The screen pieces that several screens share.
#include "app/ScreenPieces.h"

#include "app/ProgramState.h"
#include "board/Board.h"
#include "console/Console.h"
#include "console/Messages.h"
#include "console/RunLog.h"
#include "console/Text.h"
#include "flash/FlashRewrite.h"
#include "image/Config.h"
#include "image/Jic.h"

namespace {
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
  RedLine(0, 3, " In case of bad use of this Software, or in case of Power Supply Failure   ");
  RedLine(0, 3, " during update, the unit will be unusable and must be returned to factory! ");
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
  RedLine(6, 3, " Update Failure - Do not Reset or Switch Off Unit - Please Contact Factory ");
  // Where nobody can press a key the wait below ends at once: nothing asks for one.
  if (con.Attended()) RedLine(13, 26, " Press any Key to Continue ");
  con.Locate(20, 1);
  WaitKey();
}
