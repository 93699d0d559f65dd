// Flash programming: header screen, identification, sector erase just before each sector's first
// page, one page-program command per 256-byte page.
#include "flash/Program.h"

#include "board/FlashCmd.h"
#include "console/Console.h"
#include "console/Messages.h"
#include "console/RunLog.h"
#include "flash/FlashRewrite.h"
#include "flash/PageProgram.h"
#include "flash/ReflashDecision.h"
#include "flash/Report.h"
#include "image/Config.h"
#include "image/Jic.h"

int32_t BitRevTable[256];

void InitBitRevTable() {
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (v & (1 << b)) r += 1 << (7 - b);
    BitRevTable[v] = r;
  }
}

void PrgSpi_WrBuffer(const std::vector<uint8_t>& buffer, int32_t count, int32_t first,
                     int32_t address) {
  Console& con = Con();
  const int row = con.CsrLin(), col = con.Pos();
  // The marker (and a notice when it cannot be written) comes before protection is lifted, so
  // that a stop while the notice shows leaves the flash protected. The verification that follows
  // ends the rewrite.
  WriteFlash(kUntilImage, count >= 1,
             [&] { ProgramPages(address, buffer.data() + first, count, BitRevTable); });
  con.Locate(row, col);
}

int32_t PrgFlash(int32_t condition, int32_t screen, int32_t log) {
  Console& con = Con();
  OpenFlashScreen("Program QEL Base Flash Content", log);
  RedLine(6, 3, " Do not Power Off -> Unit will be unusable and must be returned to factory! ");
  con.Color(7, 0);
  con.PrintLn();
  con.PrintLn();
  con.PrintLn();
  int32_t fpgaId = ReportImageHeader(screen, log);
  con.PrintLn();
  if (SkipSameDesign("PrgFlash", condition, fpgaId, screen, log)) return 0;
  if (!IdentifyFlash(screen, log)) {
    ReportLine(" ", screen, log);
    WaitKeyAfterFailure();
    return 1;
  }
  if (condition == kSkipSameContent && SkipSameContent(fpgaId, screen, log)) return 0;
  PrgSpi_WrBuffer(ImageBuffer, ImageLength, ImageStart, 0);
  if (log == kToLog) {
    LogLine("  ");
    LogLine("  ");
  }
  return 0;
}
