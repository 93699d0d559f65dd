// Report line handling shared by programming and verification.
#include "flash/Report.h"

#include "board/Board.h"
#include "board/FlashCmd.h"
#include "console/Console.h"
#include "console/Messages.h"
#include "console/ProgramEnd.h"
#include "console/RunLog.h"
#include "console/Text.h"
#include "flash/FlashRewrite.h"
#include "image/Config.h"
#include "image/Jic.h"

// Sends report lines to the screen, the log or both, and builds on that the opening steps of a
// flash operation. PrgFlash shows their order: title screen, image header, design skip, flash
// identification. The identifier that ReportImageHeader reads is the one SkipSameDesign weighs,
// and a skip there returns before the flash is asked for its own. The skip and the identification
// leave their results in Outcome().
void ReportLine(const std::string& line, int32_t screen, int32_t log) {
  if (screen == kOnScreen) Con().PrintLn(line);
  if (log == kToLog) LogLine("  " + line);
}

void ReportError(const std::string& line, int32_t screen, int32_t log) {
  if (screen == kOnScreen) {
    Con().Color(12);
    Con().PrintLn(line);
    // The text colour ends at 7, whatever it was before the call.
    Con().Color(7);
  }
  if (log == kToLog) LogLine("> " + line);
}

void OpenFlashScreen(const std::string& title, int32_t log) {
  if (log == kToLog) {
    LogLine("  --- " + title + " ---");
    LogLine("  ");
  }
  std::string bar = " " + title;
  // Pads a short title and cuts one over 79 characters, so the bar stays on one row. The colours
  // remain 15 on 4 afterwards, and PrgFlash sets 7 on 0 itself.
  bar.resize(80, ' ');
  Con().Cls();
  Con().Color(15, 4);
  Con().Print(bar);
}

bool SkipSameDesign(const std::string& routine, int32_t condition, int32_t fpgaId, int32_t screen,
                    int32_t log) {
  // After a write that did not complete, the FPGA may still run the design while the flash no
  // longer holds it: the run never skips then.
  bool& skipped = Outcome().designSkipped;
  // Assigned on each call, so a run that goes on also clears an earlier skip. The marker is looked
  // up last, only when the identifiers match. kSkipSameContent gives false here, which leaves that
  // decision to SkipSameContent once the flash is identified.
  skipped =
      condition == kSkipSameDesign && RbfID == fpgaId && fpgaId != 0xFF && !ReflashIncomplete();
  if (!skipped) return false;
  ReportLine(routine + " Skipped because RbfID is the same", screen, log);
  ReportLine(" ", screen, log);
  Con().Pause(1000);
  return true;
}

int32_t ReportImageHeader(int32_t screen, int32_t log) {
  ReportLine("FPGA Path for Update: " + (FpgaPath.empty() ? std::string("EXE Path") : FpgaPath),
             screen, log);
  ReportLine("FPGA Filename for Update: " + FpgaFileName, screen, log);
  ReportLine("FPGA File Date and Time: " + FpgaFileDate, screen, log);
  ReportLine(" ", screen, log);
  const int32_t fpgaId = GetFpgaId();
  ReportLine("Current FPGA ID: 0x" + Hex(static_cast<uint32_t>(fpgaId), 2), screen, log);
  ReportLine(" ", screen, log);
  return fpgaId;
}

bool IdentifyFlash(int32_t screen, int32_t log) {
  int32_t mfr, type, cap;
  PrgSpi_RdId(mfr, type, cap);
  const bool accepted = ValidFlashId(mfr, type, cap);
  Outcome().flashUnidentified = !accepted;
  // A refused identifier is left empty here; its three bytes appear only in the error line.
  Outcome().flashId = accepted ? Hex(mfr, 2) + "." + Hex(type, 2) + "." + Hex(cap, 2) : "";
  if (!accepted)
    ReportError("No Valid Flash detected Mfr.Typ.Cap: " + Hex(mfr, 2) + "." + Hex(type, 2) + "." +
                    Hex(cap, 2),
                screen, log);
  return accepted;
}
