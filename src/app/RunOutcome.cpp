// The result left on standard output; see RunOutcome.h.
#include "app/RunOutcome.h"

#include <array>
#include <string_view>

#include "app/ScreenPieces.h"
#include "app/SwitchNames.h"
#include "board/Board.h"
#include "console/DestructivePhase.h"
#include "console/RunLog.h"
#include "console/Text.h"
#include "flash/FlashRewrite.h"
#include "image/Config.h"
#include "image/Jic.h"

namespace {
// Names and messages come from the configuration and the command line: once the terminal is
// the shell's again, no byte of them may act as a control sequence.
std::string Plain(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b >= 0x7F ? '?' : c;
  }
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string DesignId(int32_t id) {
  return "0x" + Hex(static_cast<uint32_t>(id) & 0xFF, 2);
}

// What the command line asked for that was not done, each "no <job>: <rule>" or "<switch> not
// used: <rule>": the dispatch acts on one job (and a bus reset after a passed reflash), so a
// switch beside another may be passed over, and a line that only says "pass" would hide it.
std::string NotDone(const std::string& switches, int status, bool stopped, bool busReset) {
  auto has = [&](const char* name) {
    const std::string padded = " " + switches + " ";
    return padded.find(std::string(" ") + name + " ") != std::string::npos;
  };
  const bool check = has("/C"), reflash = has("/F"), reset = has("/RESET");
  std::string notes;
  auto note = [&](const char* text) { notes += std::string("; ") + text; };
  // A plan is of the reflash the other switches describe, and writes nothing.
  if (has("/PLAN")) {
    if (check) note("no check: /C acts only without /PLAN");
    if (reset) note("no bus reset: /PLAN writes nothing");
    if (has("/MENU")) note("no menu: /MENU acts only without /PLAN");
    return notes;
  }
  if (check && reflash) note("no reflash: /F acts only without /C");
  if (reset && check) note("no bus reset: /RESET acts only after /F or alone");
  if (reset && !check && reflash && status != kStatusDone)
    note("no bus reset: /RESET acts only after a passed /F");
  else if (reset && !check && stopped && !busReset)
    note("no bus reset: stopped before it");
  if (has("/MENU") && (check || reflash || reset))
    note("no menu: /MENU acts only without /C, /F and /RESET");
  if (has("/COND") && !check && !reflash) note("/COND not used: it acts only with /C or /F");
  if (has("/SURE") && (check || !reflash)) note("/SURE not used: it acts only with /F");
  if (has("/IFDIFF") && (check || !reflash)) note("/IFDIFF not used: it acts only with /F");
  return notes;
}

// The switches the result line lists, in its order; each one's text is one the command line keeps
// apart from the others (app/SwitchNames.h).
constexpr std::array<std::string_view, 9> kListedSwitches = {
    "/C ", "/F ", "/COND", "/IFDIFF", "/SURE", "/RESET", "/MENU", "/PLAN", "/SHA256"};
constexpr bool AllListedKnown() {
  for (std::string_view listed : kListedSwitches) {
    bool known = false;
    for (std::string_view text : kSwitchTexts) known = known || text == listed;
    if (!known) return false;
  }
  return true;
}
static_assert(AllListedKnown(), "a listed switch is missing from kSwitchTexts");
}  // namespace

std::string CommandSwitches(const std::string& cmdLine) {
  std::string switches;
  for (std::string_view s : kListedSwitches) {
    if (cmdLine.find(s) == std::string::npos) continue;
    std::string name(s);
    if (name.back() == ' ') name.pop_back();
    switches += (switches.empty() ? "" : " ") + name;
  }
  return switches;
}

std::string ResultText(const ProgramEnd& end) {
  const RunOutcome& run = Outcome();
  const std::string head =
      "QelBas_SPI" + (run.command.empty() ? std::string() : " " + run.command) + ": ";
  // Stopped before start-up was over: nothing was asked of the card yet.
  if (end.stopSignal && run.status == kStatusNoStart)
    return head + (end.message.empty() ? std::string() : Plain(end.message) + ", ") +
           "stopped by " + StopSignalName(end.stopSignal) + " during start-up\n";
  // A plan that could not be made says what it found of the card, as a job's line does.
  if (end.status == kStatusNoStart && (!end.message.empty() || run.done.empty()))
    return head + (end.message.empty() ? std::string("could not start") : Plain(end.message)) +
           "\n";
  const std::string incomplete =
      ReflashIncomplete() ? std::string(", last reflash did not complete") : std::string();
  if (run.usage && end.status == kStatusDone && end.message.empty()) {
    std::string text;
    for (const char* usage : kUsageLines) text += std::string(usage) + "\n";
    return text + (incomplete.empty() ? std::string() : std::string(kReflashIncompleteText) + "\n");
  }
  // What was done, the verdict, then labelled fields in a fixed order, each ", label value", so
  // that a script can split the line at ", " and find every field by its label.
  std::string line = head;
  if (!end.message.empty())
    line += "ended at the message \"" + Plain(end.message) + "\"";
  else if (!run.done.empty())
    line += run.done;
  else if (!end.stopSignal)
    line += "ended";
  // A stop signal: the job's own outcome as far as it came, then the stop. One held back until
  // the flash write and its verification were over came after the job's outcome; any other
  // ended the program where it came.
  const int status = end.stopSignal ? run.status : end.status;
  if (end.stopSignal)
    line += std::string(run.done.empty() && end.message.empty() ? "" : ", ") +
            (end.stopHeld ? "then stopped by " : "stopped by ") + StopSignalName(end.stopSignal);
  line += status != kStatusDone ? ", fail" : run.job ? ", pass" : ", done";
  line += incomplete;
  if (!run.notRemembered.empty()) line += ", reflash not remembered: " + Plain(run.notRemembered);
  line += ", card design " + (LastFpgaId < 0 ? std::string("not read") : DesignId(LastFpgaId));
  line += ", image design " + DesignId(RbfID);
  if (!ImageSha256.empty()) line += ", image sha256 " + ImageSha256.substr(0, 12);
  if (!run.log.empty())
    line += ", log " + run.log +
            (LogWritten(run.log)      ? ""
             : LogIncomplete(run.log) ? " (incomplete)"
                                      : " (not written)");
  return line + NotDone(run.command, status, end.stopSignal != 0, run.busReset) + "\n";
}
