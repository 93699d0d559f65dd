// Flash programming: header screen, identification, sector erase just before each sector's first
// page, one page-program command per 256-byte page.
#include "flash/Program.h"

#include "app/RunLog.h"
#include "board/FlashCmd.h"
#include "console/Console.h"
#include "console/Messages.h"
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
  int32_t remaining = count, i = first, a = address;
  int32_t page[260];
  PrgSpi_WrSta(0x00);
  int32_t lastSector = -1;
  while (remaining >= 1) {
    int32_t k = 256 - (a & 0xFF);
    if (remaining < k) k = remaining;
    for (int32_t j = 0; j < k; ++j) page[j] = BitRevTable[buffer[i + j]];
    for (int32_t j = k; j < 256; ++j) page[j] = 0xFF;
    EraseSectorOnce(a & 0x7F0000, lastSector);
    PrgSpi_WrPg(a, page);
    a += k;
    i += k;
    remaining -= k;
  }
  PrgSpi_WrSta(0x1C);
  con.Locate(row, col);
}

void PrgFlash(int32_t& condition, int32_t& screen, int32_t& log, int32_t& error) {
  Console& con = Con();
  OpenFlashScreen("Program QEL Base Flash Content", log);
  con.Color(15, 12);
  con.Locate(6, 3);
  con.PrintLn(" Do not Power Off -> Unit will be unusable and must be returned to factory! ");
  con.Color(7, 0);
  con.PrintLn();
  con.PrintLn();
  con.PrintLn();
  int32_t fpgaId = ReportImageHeader(screen, log);
  con.PrintLn();
  error = 0;
  if (SkipSameDesign("PrgFlash", condition, fpgaId, screen, log)) return;
  if (!IdentifyFlash(screen, log)) {
    error = 1;
    ReportLine(" ", screen, log);
    ErrBeep();
    con.PollUntilKey();
    return;
  }
  PrgSpi_WrBuffer(ImageBuffer, ImageLength, ImageStart, 0);
  if (log == 1) {
    LogLine("  ");
    LogLine("  ");
  }
}
