// Verification of the flash against the image, in the image's bit order, 62 bytes per read.
#include "flash/Verify.h"

#include "board/FlashCmd.h"
#include "console/Console.h"
#include "console/DestructivePhase.h"
#include "console/Messages.h"
#include "console/ProgramEnd.h"
#include "console/RunLog.h"
#include "console/Text.h"
#include "flash/Program.h"
#include "flash/Report.h"
#include "image/Config.h"
#include "image/Jic.h"

// Walks image and flash in step: i indexes buffer from first, a is the flash address, and both
// advance by k per read. The caller must keep first + count within buffer. A count of zero or less
// reads nothing and returns 0.
int32_t PrgSpi_CmpBuffer(const std::vector<uint8_t>& buffer, int32_t count, int32_t first,
                         int32_t address, int32_t screen, int32_t log) {
  int32_t remaining = count, mismatches = 0, i = first, a = address;
  int32_t data[kCmpChunk + 2];
  do {
    if (remaining <= 0) break;
    NoticeStopSignal();
    int32_t k = remaining < kCmpChunk ? remaining : kCmpChunk;
    PrgSpi_RdData(a, k, data);
    for (int32_t j = 0; j < k; ++j, ++i) {
      int32_t expected = buffer[i];
      // The mask keeps the table index within 0 to 255, as data holds 32-bit values.
      int32_t read = BitRevTable[data[j] & 0xFF];
      if (expected == read) continue;
      if (mismatches < kMismatchListLimit) {
        std::string line = "Data at Add 0x" + Hex(static_cast<uint32_t>(a + j), 6) + ":  Exp=0x" +
                           Hex(static_cast<uint32_t>(expected), 2) + " -  Rd=0x" +
                           Hex(static_cast<uint32_t>(read), 2);
        ReportError(line, screen, log);
      }
      ++mismatches;
    }
    remaining -= k;
    // The limit ends the loop only between reads, so the result can exceed it: with 62-byte reads
    // and every byte wrong, 16 reads give 992, a 17th gives 1054, and 999 are listed.
    a += k;
  } while (mismatches < kMismatchListLimit && remaining > 0);
  return mismatches;
}

int32_t ChkFlash(int32_t condition, int32_t screen, int32_t log,
                 const std::function<void(int32_t errors)>& checked) {
  Console& con = Con();
  // Calling an empty std::function would throw, so the optional callback is tested here; every
  // return path below goes through done.
  auto done = [&](int32_t errors) {
    if (checked) checked(errors);
  };
  // Whatever was written before is over: a signal from here waits only for this check.
  DestructivePhaseChecking();
  OpenFlashScreen("Check QEL Base Flash Content", log);
  con.Color(7, 0);
  con.PrintLn();
  con.PrintLn();
  int32_t fpgaId = ReportImageHeader(screen, log);
  if (SkipSameDesign("ChkFlash", condition, fpgaId, screen, log)) {
    done(0);
    return 0;
  }
  if (!IdentifyFlash(screen, log)) {
    // This 1 stands for the failed identification, not a counted byte, and Outcome().mismatches is
    // left unset here.
    done(1);
    WaitKeyAfterFailure();
    if (log == kToLog) {
      LogLine("  ");
      LogLine("  ");
    }
    return 1;
  }
  ReportLine("Check Flash (Fpga code)", screen, log);
  // Flash address 0 pairs with ImageBuffer[ImageStart]. The buffer already carries the header
  // patch and CRC from PrgSpi_LoadJIC, so flash holding the unpatched file bytes can mismatch at
  // 41, 73 and 74.
  int32_t m = PrgSpi_CmpBuffer(ImageBuffer, ImageLength, ImageStart, 0, screen, log);
  Outcome().mismatches = m;
  if (m == 0)
    ReportLine("Data FPGA OK", screen, log);
  else
    ReportError("Data FPGA Error:" + std::to_string(m), screen, log);
  done(m);
  if (m != 0) {
    ShowFailureBanner(" Check Flash Content Failed!", FailureBeep::kAfterBanner);
  } else {
    con.Pause(1000);
  }
  if (log == kToLog) LogLine("  ");
  return m;
}
