// Self-test passes. Both passes visit the same sectors in the same order and draw the generator
// values in the same order (256 per page), so the second pass regenerates exactly what was written.
#include "flash/SelfTest.h"

#include <cmath>
#include <string>

#include "board/FlashCmd.h"
#include "board/FlashGeometry.h"
#include "console/Console.h"
#include "console/Messages.h"
#include "console/RunLog.h"
#include "console/Text.h"
#include "flash/FlashRewrite.h"
#include "flash/Report.h"

namespace {
// Visits the sectors of the range; fast mode jumps from 1 to h and from h + 2 to the last.
template <typename Visit>
bool ForEachSector(int32_t fast, int32_t sectors, Visit visit) {
  const int32_t h = sectors / 2 - 1;
  for (int32_t g = 0; g <= sectors - 1; ++g) {
    if (fast == kTestFourSectors) {
      if (g == 1) g = h;
      if (g == h + 2) g = sectors - 1;
    }
    if (!visit(g)) return false;
  }
  return true;
}

// " n": a number behind a blank. Appended rather than joined with a literal in front, which
// GCC 12 at -O2 reports as a possible overlap (-Wrestrict) that cannot happen.
std::string BlankNumber(long long n) {
  std::string text(1, ' ');
  text += std::to_string(n);
  return text;
}

std::string Seconds(double start) {
  return BlankNumber(static_cast<long long>(std::floor(Con().Timer() - start))) + " seconds";
}
}  // namespace

int32_t TstFlash(int32_t fast, int32_t sectors, int32_t lastPage) {
  Console& con = Con();
  con.Cls();
  const double start = con.Timer();
  int32_t percent =
      static_cast<int32_t>(std::floor((lastPage + 1) / double{kFlashPagesPerSector} * 100 + 0.5));
  if (percent < 1) percent = 1;
  std::string header = "Test 8MB SPI FLASH: Chk" +
                       std::to_string(sectors * (kFlashSectorSize / 1024)) +
                       "KB  (64K page tested at" + std::to_string(percent) + "%)";
  if (fast == kTestFourSectors) header += " - Check Only 4 Pages";
  con.PrintLn(header);
  const uint32_t seed = static_cast<uint32_t>(std::llround(con.Timer())) & 0x7FFF;
  con.PrintLn();
  con.PrintLn("Write sector:");

  // An abort before the verification pass has compared nothing, so no sector counts as failed.
  int32_t failedSectors = 0;
  TestRandom writeRandom(seed);
  int32_t page[kFlashPageSize];
  bool completed = false;
  // A test of its own ends its write once its verification has run; one that is part of a
  // larger write (the menu's test, programming and check) leaves that to the whole. A key that
  // stops the write pass leaves through the same protection: the flash is never left unprotected.
  const bool ownWrite = WriteFlash(kUntilTestEnd, true, [&] {
    completed = ForEachSector(fast, sectors, [&](int32_t g) {
      con.Print(BlankNumber(g));
      PrgSpi_Erase(g * kFlashSectorSize);
      for (int32_t p = 0; p <= lastPage; ++p) {
        NoticeStopSignal();
        for (int i = 0; i < kFlashPageSize; ++i) page[i] = writeRandom.NextByte();
        PrgSpi_WrPg(g * kFlashSectorSize + p * kFlashPageSize, page);
      }
      return con.InKey().empty();
    });
  });
  if (!completed) return failedSectors;
  con.PrintLn();
  con.PrintLn();
  con.PrintLn(Seconds(start));
  con.PrintLn();
  con.PrintLn("Verify sector:");

  TestRandom readRandom(seed);
  failedSectors = 0;
  completed = ForEachSector(fast, sectors, [&](int32_t g) {
    int32_t wrong = 0;
    int32_t a = g * kFlashSectorSize;
    int32_t data[kPageReadChunk];
    for (int32_t p = 0; p <= lastPage; ++p) {
      NoticeStopSignal();
      for (int chunk = 0; chunk < kFlashPageSize / kPageReadChunk; ++chunk) {
        int32_t count = kPageReadChunk;
        PrgSpi_RdData(a, count, data);
        for (int i = 0; i < kPageReadChunk; ++i) {
          int expected = readRandom.NextByte();
          if (data[i] != expected) {
            ++wrong;
            LogLine("> " + Hex(static_cast<uint32_t>(a + i), 6) + ": " +
                    Hex(static_cast<uint32_t>(data[i]), 2) + " - " +
                    Hex(static_cast<uint32_t>(expected), 2));
          }
        }
        a += kPageReadChunk;
      }
      if (!con.InKey().empty()) return false;
    }
    if (wrong != 0) ++failedSectors;
    con.Color(wrong != 0 ? 12 : 7);
    con.Print(BlankNumber(g));
    return true;
  });
  if (!completed) return failedSectors;
  con.PrintLn();
  con.PrintLn();
  con.PrintLn(Seconds(start));
  // The flash holds random data whatever comes next: a signal held back ends the program here,
  // before the failure line waits for a key.
  if (ownWrite) EndFlashRewrite(false);

  if (failedSectors != 0) {
    ShowFailureBanner(" Flash Random Test Failed!", FailureBeep::kBeforeBanner);
  } else {
    con.Pause(1000);
  }
  return failedSectors;
}
