// Whether a reflash needs to program: the flash compared with the image before anything is
// written, the conditions a reflash weighs (the running design, the marker of a reflash cut
// short, the flash's content), and the plan that says what a reflash would do without doing it.
#pragma once
#include <cstdint>
#include <string>

// The flash read back from address 0 against the image's window, before any write.
struct FlashComparison {
  bool holdsImage = false;
  int32_t firstDifference = -1;  // flash address; -1 when the flash holds the image
  // Every byte of the window reads erased (only told when asked for).
  bool blank = false;
};
// Reads the flash 62 bytes at a time and stops at the first difference; tellBlank reads on while
// every byte read is erased, so that a blank flash is told from one that differs.
FlashComparison CompareFlashWithImage(bool tellBlank);

// Which reflash is weighed: one that always programs (/F), one that skips when the card runs the
// image's design (/COND), one that skips only when the flash already holds the image (/IFDIFF).
enum class ReflashRule { kAlways, kSameDesign, kSameContent };

// The condition that calls for programming before the flash is read: "design" when the card does
// not run the image's design (0xFF, no design, never counts as running it), "marker" when the
// last reflash did not complete; "" when only the content can decide.
std::string DecidedBeforeReading(int32_t fpgaId, int32_t rbfId, bool incomplete);

// What a reflash would do and why.
struct ReflashPlan {
  bool program = true;
  std::string decidedBy;  // "design", "marker", "content", or "" (a reflash without condition)
  std::string reason;     // the words of the result line, e.g. "the flash is blank"
  // The programming would be skipped and the verification that follows would fail.
  bool verifyFails = false;
};
ReflashPlan PlanReflash(ReflashRule rule, int32_t fpgaId, int32_t rbfId, bool incomplete,
                        const FlashComparison& flash);
// The plan as the result line says it, e.g. "plan: would program, the flash is blank".
std::string PlanText(const ReflashPlan& plan, const FlashComparison& flash);
// What the flash was found to hold: "the flash holds the image", "the flash is blank" or "the
// flash differs from the image at 0x000100".
std::string FlashContentText(const FlashComparison& flash);
// Why a reflash with /IFDIFF programmed, for its result line, from the condition that decided.
std::string ProgrammedBecause(const std::string& decidedBy, int32_t firstDifference);

// The content-aware skip of PrgFlash (condition kSkipSameContent), run once the flash has been
// identified: when the card runs the image's design and no reflash is remembered as cut short,
// reads the flash back until its first difference and reports where it is, or, when the flash
// holds the image, reports it ("Data FPGA OK"; that compare is the run's verification) and returns
// true. Nothing here counts as an error. The run's outcome keeps which condition decided.
bool SkipSameContent(int32_t fpgaId, int32_t screen, int32_t log);
