// The compare before a write, and the decisions and plans built on it.
#include "flash/ReflashDecision.h"

#include "board/FlashCmd.h"
#include "board/FlashGeometry.h"
#include "console/Console.h"
#include "console/DestructivePhase.h"
#include "console/ProgramEnd.h"
#include "console/Text.h"
#include "flash/FlashRewrite.h"
#include "flash/Program.h"
#include "flash/Report.h"
#include "image/Config.h"
#include "image/Jic.h"

// Compares the flash with the image and turns the result into a skip or a worded plan. Both ways
// weigh the conditions in one order: DecidedBeforeReading looks at the design, then the marker,
// and only its empty answer lets the content decide. PlanReflash and PlanText work on values
// handed to them, while SkipSameContent reads the flash itself and leaves its findings in
// Outcome(). InitBitRevTable must have run before a comparison, as each byte read is turned back
// through its table.
FlashComparison CompareFlashWithImage(bool tellBlank) {
  FlashComparison result;
  bool allErased = true;
  int32_t data[kCmpChunk + 2];
  for (int32_t a = 0; a < ImageLength; a += kCmpChunk) {
    // A difference ends the read, unless a blank flash is still to be told from one that differs.
    if (result.firstDifference >= 0 && !(tellBlank && allErased)) break;
    NoticeStopSignal();
    // The last piece may be shorter: with 62 bytes a piece, a length of 130 is read as 62, 62 and
    // 6.
    int32_t k = ImageLength - a < kCmpChunk ? ImageLength - a : kCmpChunk;
    PrgSpi_RdData(a, k, data);
    for (int32_t j = 0; j < k; ++j) {
      const int32_t raw = data[j] & 0xFF;
      if (raw != 0xFF) allErased = false;
      // The flash holds each byte bit-reversed: image byte 0x01 is stored as 0x80, and the table
      // turns it back into 0x01 here. The address kept counts from the window's start, so
      // ImageStart is not part of it.
      if (result.firstDifference < 0 && BitRevTable[raw] != ImageBuffer[ImageStart + a + j])
        result.firstDifference = a + j;
    }
  }
  // An ImageLength of 0 reads nothing and counts as holding the image. An erased flash under an
  // image of nothing but 0xFF also holds it and is not called blank.
  result.holdsImage = result.firstDifference < 0;
  result.blank = !result.holdsImage && tellBlank && allErased;
  return result;
}

std::string DecidedBeforeReading(int32_t fpgaId, int32_t rbfId, bool incomplete) {
  if (fpgaId != rbfId || fpgaId == 0xFF) return "design";
  if (incomplete) return "marker";
  return {};
}

namespace {
const char* const kDesignDiffers = "the card does not run the image's design";
const char* const kCutShort = "the last reflash did not complete";
const char* const kRunsDesign = "the card runs the image's design";
}  // namespace

std::string FlashContentText(const FlashComparison& flash) {
  if (flash.holdsImage) return "the flash holds the image";
  if (flash.blank) return "the flash is blank";
  return "the flash differs from the image at 0x" +
         Hex(static_cast<uint32_t>(flash.firstDifference), 6);
}

ReflashPlan PlanReflash(ReflashRule rule, int32_t fpgaId, int32_t rbfId, bool incomplete,
                        const FlashComparison& flash) {
  ReflashPlan plan;
  if (rule == ReflashRule::kAlways) {
    plan.reason = "no /COND or /IFDIFF";
    return plan;
  }
  plan.decidedBy = DecidedBeforeReading(fpgaId, rbfId, incomplete);
  if (plan.decidedBy == "design") {
    // A blank flash is why the card runs no design: that says more.
    plan.reason = flash.blank ? FlashContentText(flash) : kDesignDiffers;
  } else if (plan.decidedBy == "marker") {
    plan.reason = kCutShort;
  } else if (rule == ReflashRule::kSameDesign) {
    plan.program = false;
    plan.reason = kRunsDesign;
    // This rule skips whatever the flash holds, so content that differs stays there for the
    // verification to find.
    plan.verifyFails = !flash.holdsImage;
  } else {
    plan.decidedBy = "content";
    plan.program = !flash.holdsImage;
    plan.reason = FlashContentText(flash);
  }
  return plan;
}

std::string PlanText(const ReflashPlan& plan, const FlashComparison& flash) {
  std::string text = plan.program ? "plan: would program, " : "plan: would skip the programming, ";
  text += plan.reason;
  const std::string content = FlashContentText(flash);
  // When the content is itself the reason, it is not said a second time.
  if (content != plan.reason) text += ", " + content;
  if (plan.verifyFails) text += ", so its verification would fail";
  return text;
}

std::string ProgrammedBecause(const std::string& decidedBy, int32_t firstDifference) {
  if (decidedBy == "design") return kDesignDiffers;
  if (decidedBy == "marker") return kCutShort;
  // Any other value of decidedBy ends here: holdsImage and blank keep their false defaults, so the
  // text names the address.
  FlashComparison differs;
  differs.firstDifference = firstDifference;
  return FlashContentText(differs);
}

bool SkipSameContent(int32_t fpgaId, int32_t screen, int32_t log) {
  RunOutcome& run = Outcome();
  // Cleared first, so that the early returns below leave no skip from an earlier call.
  run.contentSkipped = false;
  run.decidedBy = DecidedBeforeReading(fpgaId, RbfID, ReflashIncomplete());
  if (!run.decidedBy.empty()) return false;
  run.decidedBy = "content";
  // Not a verification yet: a difference is why the flash is written, not a fault of it.
  ReportLine("Compare Flash (Fpga code)", screen, log);
  const FlashComparison flash = CompareFlashWithImage(false);
  run.flashContent = flash.holdsImage ? "holds the image" : "differs";
  run.firstDifference = flash.firstDifference;
  if (!flash.holdsImage) {
    ReportLine("Flash differs from the image at Add 0x" +
                   Hex(static_cast<uint32_t>(flash.firstDifference), 6),
               screen, log);
    ReportLine(" ", screen, log);
    return false;
  }
  ReportLine("Data FPGA OK", screen, log);
  ReportLine("PrgFlash Skipped because the flash holds the image", screen, log);
  ReportLine(" ", screen, log);
  Con().Pause(1000);
  run.contentSkipped = true;
  return true;
}
