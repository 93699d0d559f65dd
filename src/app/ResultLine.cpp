// The result left on standard output; see ResultLine.h.
#include "app/ResultLine.h"

#include "app/ScreenPieces.h"
#include "app/Switches.h"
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

// The words of the command line that hold no switch, as one note: the run went on without them,
// and a misspelt switch must not pass as done.
std::string NotUnderstoodNote(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  std::string note = "; not understood:";
  for (const std::string& word : words) {
    note += ' ';
    note += Plain(word);
  }
  return note;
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
// The run could not start, and has nothing but its reason to say. A plan that could not be made
// says what it found of the card, as a job's line does.
bool NotStartedLine(const ProgramEnd& end) {
  return end.status == kStatusNoStart && (!end.message.empty() || Outcome().done.empty());
}
}  // namespace

std::string ResultDone(const ProgramEnd& end) {
  const RunOutcome& run = Outcome();
  // Stopped before start-up was over: nothing was asked of the card yet.
  if (end.stopSignal && run.status == kStatusNoStart)
    return (end.message.empty() ? std::string() : Plain(end.message) + ", ") + "stopped by " +
           StopSignalName(end.stopSignal) + " during start-up";
  if (NotStartedLine(end))
    return end.message.empty() ? std::string("could not start") : Plain(end.message);
  std::string line;
  if (!end.message.empty())
    line += "ended at the message \"" + Plain(end.message) + "\"";
  else if (!run.done.empty())
    line += run.done;
  else if (!end.stopSignal)
    line += "ended";
  // A stop signal: the job's own outcome as far as it came, then the stop. One held back until
  // the flash write and its verification were over came after the job's outcome; any other
  // ended the program where it came.
  if (end.stopSignal)
    line += std::string(run.done.empty() && end.message.empty() ? "" : ", ") +
            (end.stopHeld ? "then stopped by " : "stopped by ") + StopSignalName(end.stopSignal);
  return line;
}

std::vector<std::string> ResultNotes(const ProgramEnd& end) {
  const RunOutcome& run = Outcome();
  const bool started = !(NotStartedLine(end) || (end.stopSignal && run.status == kStatusNoStart));
  const int status = end.stopSignal ? run.status : end.status;
  const std::string notes =
      (started ? NotDone(run.command, status, end.stopSignal != 0, run.busReset) : std::string()) +
      NotUnderstoodNote(run.notUnderstood);
  std::vector<std::string> list;
  for (size_t at = 0; at < notes.size();) {
    const size_t next = notes.find("; ", at + 2);
    list.push_back(
        notes.substr(at + 2, (next == std::string::npos ? notes.size() : next) - at - 2));
    at = next == std::string::npos ? notes.size() : next;
  }
  return list;
}

std::string ResultText(const ProgramEnd& end) {
  const RunOutcome& run = Outcome();
  const std::string ending = NotUnderstoodNote(run.notUnderstood) + "\n";
  const std::string head =
      "QelBas_SPI" + (run.command.empty() ? std::string() : " " + run.command) + ": ";
  if (NotStartedLine(end) || (end.stopSignal && run.status == kStatusNoStart))
    return head + ResultDone(end) + ending;
  const std::string incomplete =
      ReflashIncomplete() ? std::string(", last reflash did not complete") : std::string();
  if (run.usage && end.status == kStatusDone && end.message.empty()) {
    std::string text;
    for (const std::string& usage : UsageLines()) text += usage + "\n";
    return text + (incomplete.empty() ? std::string() : std::string(kReflashIncompleteText) + "\n");
  }
  // What was done, the verdict, then labelled fields in a fixed order, each ", label value", so
  // that a script can split the line at ", " and find every field by its label.
  std::string line = head + ResultDone(end);
  const int status = end.stopSignal ? run.status : end.status;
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
  if (!run.historyNotWritten.empty())
    line += ", history not written: " + Plain(run.historyNotWritten);
  return line + NotDone(run.command, status, end.stopSignal != 0, run.busReset) + ending;
}
