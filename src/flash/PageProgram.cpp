// The page loop with its erase-once rule.
#include "flash/PageProgram.h"

#include "board/FlashCmd.h"
#include "board/FlashGeometry.h"
#include "console/Console.h"
#include "console/DestructivePhase.h"
#include "console/Messages.h"
#include "console/Text.h"

namespace {
// Erases the 64 KB sector unless it was the last one erased, and shows "Erase sector: " with its
// address on row 23.
void EraseSectorOnce(int32_t sector, int32_t& lastErased) {
  if (sector == lastErased) return;
  lastErased = sector;
  PrgSpi_Erase(sector);
  ClearLine(23);
  Con().PrintLn("Erase sector: " + Hex(static_cast<uint32_t>(sector), 6));
}
}  // namespace

void ProgramPages(int32_t address, const uint8_t* bytes, int64_t count, const int32_t* byteMap) {
  int32_t lastSector = -1;
  int32_t page[kFlashPageSize];
  for (int64_t remaining = count; remaining >= 1;) {
    NoticeStopSignal();
    int32_t room = kFlashPageSize - (address & (kFlashPageSize - 1));
    int32_t n = static_cast<int32_t>(remaining < room ? remaining : room);
    for (int32_t i = 0; i < n; ++i) page[i] = byteMap ? byteMap[bytes[i]] : bytes[i];
    for (int32_t i = n; i < kFlashPageSize; ++i) page[i] = 0xFF;
    // The sector of an address: all the address bits the chip takes (24), so that the sector
    // erased is the one the page program then writes, on every chip size; a chip smaller than
    // 16 MB wraps both addresses alike. The image, at most 0x200101 bytes from address 0, lies
    // wholly below 8 MB, where this is the same as its bits 16 to 22.
    EraseSectorOnce(address & kFlashSectorMask, lastSector);
    PrgSpi_WrPg(address, page);
    address += n;
    bytes += n;
    remaining -= n;
  }
}
