// The result left on standard output; see RunOutcome.h.
#include "app/RunOutcome.h"

#include <cstdio>

#include "board/Board.h"
#include "console/DestructivePhase.h"
#include "console/RunLog.h"
#include "flash/FlashRewrite.h"
#include "image/Config.h"
#include "image/Jic.h"

RunOutcome Outcome;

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
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(id) & 0xFF);
  return text;
}
}  // namespace

std::string CommandSwitches(const std::string& cmdLine) {
  std::string switches;
  for (const char* s : {"/C ", "/F ", "/COND", "/SURE", "/RESET", "/MENU"}) {
    if (cmdLine.find(s) == std::string::npos) continue;
    std::string name(s);
    if (name.back() == ' ') name.pop_back();
    switches += (switches.empty() ? "" : " ") + name;
  }
  return switches;
}

std::string ResultText(const ProgramEnd& end) {
  const std::string head =
      "QelBas_SPI" + (Outcome.command.empty() ? std::string() : " " + Outcome.command) + ": ";
  if (end.status == kStatusNoStart)
    return head + (end.message.empty() ? std::string("could not start") : Plain(end.message)) +
           "\n";
  const std::string incomplete =
      ReflashIncomplete() ? std::string(", last reflash did not complete") : std::string();
  if (Outcome.usage && end.status == kStatusDone && end.message.empty())
    return " QelBas_SPI /C      -> To Check current QelBase FPGA code\n"
           " QelBas_SPI /F      -> To Reflash QelBase with selected FPGA + Verify\n"
           " QelBas_SPI /RESET  -> XT Bus Reset (Apply new FPGA)\n" +
           (incomplete.empty() ? std::string() : std::string(kReflashIncompleteText) + "\n");
  // What was done, the verdict, then labelled fields in a fixed order, each ", label value", so
  // that a script can split the line at ", " and find every field by its label.
  std::string line = head;
  if (!end.message.empty())
    line += "ended at the message \"" + Plain(end.message) + "\"";
  else
    line += Outcome.done.empty() ? std::string("ended") : Outcome.done;
  // A stop signal held back until the flash write was over: the job's own outcome, then the stop.
  const int status = end.stopSignal ? end.jobStatus : end.status;
  if (end.stopSignal) line += ", then stopped by " + StopSignalName(end.stopSignal);
  line += status != kStatusDone ? ", fail" : Outcome.job ? ", pass" : ", done";
  line += incomplete;
  line += ", card design " + (LastFpgaId < 0 ? std::string("not read") : DesignId(LastFpgaId));
  line += ", image design " + DesignId(RbfID);
  if (!ImageSha256.empty()) line += ", image sha256 " + ImageSha256.substr(0, 12);
  if (!Outcome.log.empty())
    line += ", log " + Outcome.log + (LogWritten(Outcome.log) ? "" : " (not written)");
  return line + "\n";
}
