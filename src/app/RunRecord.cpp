// The run's record and the card's history; see RunRecord.h.
#include "app/RunRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "app/ProgramState.h"
#include "app/ResultLine.h"
#include "app/Switches.h"
#include "board/Board.h"
#include "console/DestructivePhase.h"
#include "console/RunLog.h"
#include "console/Text.h"
#include "files/History.h"
#include "files/Json.h"
#include "flash/FlashRewrite.h"
#include "image/Config.h"
#include "image/Jic.h"

#ifndef QELBAS_VERSION
#define QELBAS_VERSION "unknown"
#endif

namespace {
// The last runs /HISTORY shows.
constexpr size_t kShownRuns = 20;

struct RecordState {
  std::string folder;
  std::string cmdLine;
  std::string program = "QelBas_SPI";
  timespec startedWall{};
  timespec startedMono{};
  int sequence = 0;       // the records of this run so far that began an id
  std::string id;         // the id of the record pair under way ("" before one begins)
  bool programmed = false;     // a write of the flash began (in the job, or the menu command)
  bool markerBefore = false;   // the marker of an unfinished reflash was there at the start
  timespec endedWall{};        // the end, once a record of it was made: the history's record
  timespec endedMono{};        // and the one on standard output say the same
  char menuKey = 0;            // the menu command under way
  std::string menuLog;
};
RecordState state;

bool Has(const std::string& cmdLine, const char* name) {
  return cmdLine.find(name) != std::string::npos;
}

std::string Rfc3339(time_t t) {
  tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The user's name from /etc/passwd (a static executable has no name service); the uid's digits
// where it has none.
std::string UserName(uid_t uid) {
  std::ifstream passwd("/etc/passwd");
  std::string line;
  const std::string uidText = std::to_string(uid);
  while (std::getline(passwd, line)) {
    const size_t a = line.find(':');
    if (a == std::string::npos) continue;
    const size_t b = line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const size_t c = line.find(':', b + 1);
    if (c == std::string::npos) continue;
    if (line.compare(b + 1, c - b - 1, uidText) == 0) return line.substr(0, a);
  }
  return uidText;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string Job() {
  if (state.menuKey != 0) return "menu";
  const std::string& c = state.cmdLine;
  if (Has(c, "/PLAN")) return "plan";
  if (Has(c, "/C ")) return "check";
  if (Has(c, "/F ")) return "reflash";
  if (Has(c, "/RESET")) return "reset";
  if (Has(c, "/MENU")) return "menu";
  return "usage";
}

std::vector<std::string> SwitchList() {
  std::vector<std::string> list;
  const std::string found = CommandSwitches(state.cmdLine);
  for (size_t at = 0; at < found.size();) {
    size_t end = found.find(' ', at);
    if (end == std::string::npos) end = found.size();
    list.push_back(found.substr(at, end - at));
    at = end + 1;
  }
  return list;
}

std::string ImageFile() {
  if (FpgaFileName.empty()) return {};
  if (FpgaPath.empty()) return FpgaFileName;
  return FpgaPath + (FpgaPath.back() == '/' ? "" : "/") + FpgaFileName;
}

std::string NewId() {
  ++state.sequence;
  return std::to_string(getpid()) + "-" + std::to_string(state.startedWall.tv_sec) + "-" +
         std::to_string(state.sequence);
}

// The keys every record begins with.
JsonObject Head(const char* event) {
  JsonObject o;
  const uid_t uid = getuid();
  o.Int("format", 1)
      .Str("event", event)
      .Str("id", state.id)
      .Str("program", state.program)
      .Str("version", QELBAS_VERSION)
      .Str("host", HostName())
      .Str("user", UserName(uid))
      .Int("uid", uid)
      .Int("pid", getpid())
      .Strings("switches", SwitchList())
      .Str("job", Job());
  if (state.menuKey != 0) o.Str("menu_command", std::string(1, state.menuKey));
  else o.Null("menu_command");
  return o;
}

// What the card and the image are known as.
void Designs(JsonObject& o) {
  o.IntOrNull("card_design", LastFpgaId & 0xFF, LastFpgaId >= 0)
      .IntOrNull("image_design", RbfID & 0xFF, !FpgaFileName.empty())
      .StrOrNull("image_file", ImageFile(), !FpgaFileName.empty())
      .StrOrNull("image_sha256", ImageSha256, !ImageSha256.empty());
}

void FixEnd() {
  if (state.endedMono.tv_sec != 0 || state.endedMono.tv_nsec != 0) return;
  clock_gettime(CLOCK_REALTIME, &state.endedWall);
  clock_gettime(CLOCK_MONOTONIC, &state.endedMono);
}

std::string Seconds() {
  FixEnd();
  const timespec now = state.endedMono;
  const double s = static_cast<double>(now.tv_sec - state.startedMono.tv_sec) +
                   static_cast<double>(now.tv_nsec - state.startedMono.tv_nsec) / 1e9;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s < 0 ? 0.0 : s);
  return text;
}

// The write cut short that the marker found at the start points to: its started record.
std::string LastCutShortJson() {
  if (!state.markerBefore) return "null";
  std::vector<HistoryEntry> entries;
  std::string why;
  if (!ReadHistory(HistoryPath(), entries, why)) return "null";
  const HistoryEntry* cut = LastCutShort(entries);
  if (!cut) return "null";
  JsonObject o;
  o.Str("id", JsonText(cut->record, "id"))
      .Str("started", JsonText(cut->record, "started"))
      .Str("user", JsonText(cut->record, "user"))
      .Str("job", JsonText(cut->record, "job"));
  return o.Text();
}

// The ended record of the run or of a menu command. Fields of `end` decide the verdict.
std::string Ended(const ProgramEnd& end, const std::string& done, const std::string& verdict,
                  const std::string& log, const std::vector<std::string>& notes,
                  const std::string& cutShort) {
  const RunOutcome& run = Outcome();
  JsonObject o = Head("ended");
  o.Str("done", done).Str("verdict", verdict).Int("status", end.status);
  o.StrOrNull("signal", end.stopSignal ? StopSignalName(end.stopSignal) : "", end.stopSignal != 0);
  Designs(o);
  o.StrOrNull("flash_id", run.flashId, !run.flashId.empty())
      .IntOrNull("mismatches", run.mismatches, run.mismatches >= 0)
      .Str("started", Rfc3339(state.startedWall.tv_sec))
      .Str("ended", (FixEnd(), Rfc3339(state.endedWall.tv_sec)))
      .Raw("seconds", Seconds())
      .StrOrNull("log", log, !log.empty());
  if (log.empty()) o.Null("log_complete");
  else o.Bool("log_complete", LogWritten(log));
  o.Bool("reflash_incomplete", ReflashIncomplete())
      .Bool("reflash_incomplete_before", state.markerBefore)
      .Strings("notes", notes)
      .Bool("programmed", state.programmed)
      .Bool("bus_reset", run.busReset)
      .IntOrNull("card_design_after", run.cardDesignAfter & 0xFF, run.cardDesignAfter >= 0)
      .Strings("not_understood", run.notUnderstood)
      .StrOrNull("history_not_written", run.historyNotWritten, !run.historyNotWritten.empty())
      .Raw("last_cut_short", cutShort);
  // How a reflash that weighs the card (/IFDIFF), or a plan, decided; the approved hash.
  o.StrOrNull("decided_by", run.decidedBy, !run.decidedBy.empty())
      .StrOrNull("flash_content", run.flashContent, !run.flashContent.empty())
      .IntOrNull("first_difference", run.firstDifference, run.firstDifference >= 0)
      .StrOrNull("plan", run.planAction, !run.planAction.empty())
      .StrOrNull("plan_reason", run.planReason, !run.planReason.empty())
      .StrOrNull("approved_sha256", run.approvedSha256, !run.approvedSha256.empty())
      .Bool("image_not_approved", run.imageNotApproved);
  return o.Text();
}

bool NotStarted(const ProgramEnd& end) {
  return end.status == kStatusNoStart || (end.stopSignal && Outcome().status == kStatusNoStart);
}

std::string Verdict(const ProgramEnd& end) {
  if (NotStarted(end)) return "not started";
  const int status = end.stopSignal ? Outcome().status : end.status;
  if (status != kStatusDone) return "fail";
  return Outcome().job ? "pass" : "done";
}

std::string cutShortJson = "null";  // found once per run

void Append(const std::string& record, bool synced) {
  // No run record was begun (the program's parts driven alone, as tests do): no history.
  if (state.folder.empty()) return;
  const std::string why = AppendHistory(HistoryPath(), record, synced);
  if (!why.empty() && Outcome().historyNotWritten.empty()) Outcome().historyNotWritten = why;
}
}  // namespace

void BeginRunRecord(int argc, const char* const* argv, const std::string& exeFolder) {
  state = RecordState{};
  state.folder = exeFolder;
  state.cmdLine = BuildCmdLine(argc, argv);
  if (argc > 0 && argv[0]) {
    const std::string name(argv[0]);
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base == "QelBas_SPI_sim") state.program = base;
  }
  clock_gettime(CLOCK_REALTIME, &state.startedWall);
  clock_gettime(CLOCK_MONOTONIC, &state.startedMono);
  struct stat st {};
  const std::string marker = exeFolder + "/" + kReflashMarker;
  state.markerBefore = lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  cutShortJson = "null";
  SetFlashRewriteStartHook(AppendStartedRecord);
}

std::string HistoryPath() {
  return (state.folder.empty() ? std::string(".") : state.folder) + "/" + kHistoryName;
}

bool JsonWanted() {
  return Has(state.cmdLine, "/JSON");
}

std::string EndedRecord(const ProgramEnd& end) {
  if (state.id.empty()) state.id = NewId();
  if (state.markerBefore && cutShortJson == "null") cutShortJson = LastCutShortJson();
  if (state.menuKey != 0) {
    // A menu command that the end came in: the program's end is its end.
    return Ended(end, ResultDone(end), Verdict(end), state.menuLog, {}, cutShortJson);
  }
  return Ended(end, ResultDone(end), Verdict(end), Outcome().log, ResultNotes(end), cutShortJson);
}

void AppendEndedRecord(const ProgramEnd& end) {
  const std::string job = Job();
  // A plan writes nothing, the history included.
  if (job == "plan") return;
  const bool keeps = NotStarted(end) || state.menuKey != 0 || job == "check" ||
                     job == "reflash" || job == "reset";
  if (!keeps) return;
  Append(EndedRecord(end), false);
}

void AppendStartedRecord() {
  if (state.folder.empty()) return;
  // One started record for the job (or menu command): its ended record closes every write in it.
  if (state.programmed && !state.id.empty()) return;
  state.programmed = true;
  state.id = NewId();
  if (state.markerBefore && cutShortJson == "null") cutShortJson = LastCutShortJson();
  JsonObject o = Head("started");
  Designs(o);
  o.StrOrNull("flash_id", Outcome().flashId, !Outcome().flashId.empty())
      .Str("started", Rfc3339(state.startedWall.tv_sec))
      .Str("write_started", Rfc3339(time(nullptr)));
  // On the disk before the first erase: a power cut from here on leaves this record unmatched.
  Append(o.Text(), true);
}

void NoteMenuCommand(char key, const std::string& log) {
  state.menuKey = key;
  state.menuLog = log;
  state.programmed = false;
  state.id.clear();
  Outcome().mismatches = -1;
  Outcome().flashId.clear();
  state.endedWall = state.endedMono = timespec{};
  clock_gettime(CLOCK_REALTIME, &state.startedWall);
  clock_gettime(CLOCK_MONOTONIC, &state.startedMono);
}

void AppendMenuRecord(char key, const std::string& done, int errors) {
  state.menuKey = key;
  if (state.id.empty()) state.id = NewId();
  ProgramEnd end(errors == 0 ? kStatusDone : kStatusFailed, {});
  const std::string verdict = errors < 0 ? "done" : errors == 0 ? "pass" : "fail";
  if (errors < 0) end.status = kStatusDone;
  Append(Ended(end, done, verdict, state.menuLog, {}, cutShortJson), false);
  state.menuKey = 0;
  state.menuLog.clear();
  state.id.clear();
}

void ResetRunRecord() {
  SetFlashRewriteStartHook(nullptr);
  state = RecordState{};
  cutShortJson = "null";
}

namespace {
// Names and words from the history come from other users' runs: no byte of them may act on the
// terminal the report is read on.
std::string Shown(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b >= 0x7F ? '?' : c;
  }
  return out;
}

std::string LocalTime(const std::string& rfc3339) {
  tm t{};
  if (strptime(rfc3339.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t) == nullptr) return Shown(rfc3339);
  const time_t when = timegm(&t);
  tm local{};
  localtime_r(&when, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string Design(const JsonRecord& r, const char* key) {
  const auto it = r.find(key);
  if (it == r.end() || it->second.kind != JsonValue::kNumber) return "?";
  return "0x" + Hex(static_cast<uint32_t>(std::atoi(it->second.text.c_str())) & 0xFF, 2);
}

std::string SwitchesOf(const JsonRecord& r) {
  const auto it = r.find("switches");
  if (it == r.end()) return "";
  std::string text;
  for (char c : it->second.text)
    if (c != '[' && c != ']' && c != '"') text += c == ',' ? ' ' : c;
  return text;
}

// Whether the started record's process is still running here: a write under way, not cut short.
bool StillRunning(const JsonRecord& r) {
  const auto pid = r.find("pid");
  if (pid == r.end() || pid->second.kind != JsonValue::kNumber) return false;
  if (JsonText(r, "host") != HostName()) return false;
  const long id = std::atol(pid->second.text.c_str());
  return id > 0 && (kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM);
}

std::string RunLine(const HistoryEntry& e, bool cutShort) {
  const JsonRecord& r = e.record;
  std::string line = LocalTime(JsonText(r, "started")) + "  " + Shown(JsonText(r, "user")) + "  ";
  const std::string switches = SwitchesOf(r);
  line += Shown(switches.empty() ? JsonText(r, "job") : switches) + "  ";
  if (!JsonText(r, "menu_command").empty())
    line += "menu " + Shown(JsonText(r, "menu_command")) + ": ";
  if (cutShort) {
    line += StillRunning(r) ? Shown(JsonText(r, "job")) + " writing the flash now, not ended yet"
                            : Shown(JsonText(r, "job")) +
                                  " cut short while writing the flash (no end recorded)";
  } else {
    line += Shown(JsonText(r, "done")) + ", " + Shown(JsonText(r, "verdict"));
  }
  line += ", design " + Design(r, "card_design") + " -> " + Design(r, "image_design");
  const std::string sha = JsonText(r, "image_sha256");
  line += ", image " + (sha.empty() ? std::string("?") : Shown(sha.substr(0, 12)));
  if (!cutShort) {
    const auto s = r.find("seconds");
    if (s != r.end() && s->second.kind == JsonValue::kNumber)
      line += ", " + Shown(s->second.text) + " s";
  }
  return line;
}
}  // namespace

bool HistoryWanted(int argc, const char* const* argv) {
  return BuildCmdLine(argc, argv).find("/HISTORY") != std::string::npos;
}

int HistoryReport(const std::string& path, bool json, std::string& text) {
  std::vector<HistoryEntry> entries;
  std::string why;
  if (!ReadHistory(path, entries, why)) {
    text = "QelBas_SPI: history " + path + " cannot be read: " + why + "\n";
    return kStatusNoStart;
  }
  // A run is its ended record, or a started record that no ended record of its id follows.
  std::vector<std::pair<size_t, bool>> runs;
  std::vector<std::string> endedIds;
  for (size_t i = entries.size(); i-- > 0 && runs.size() < kShownRuns;) {
    const std::string id = JsonText(entries[i].record, "id");
    if (IsEnded(entries[i])) {
      endedIds.push_back(id);
      runs.emplace_back(i, false);
    } else if (IsStarted(entries[i])) {
      bool matched = false;
      for (const std::string& e : endedIds) matched = matched || (e == id && !id.empty());
      if (!matched && IsCutShort(entries, i)) runs.emplace_back(i, true);
    }
  }
  text.clear();
  for (size_t k = runs.size(); k-- > 0;) {
    const HistoryEntry& e = entries[runs[k].first];
    text += (json ? JsonCleanLine(e.line) : RunLine(e, runs[k].second)) + "\n";
  }
  if (!json && runs.empty()) text = "QelBas_SPI: no runs recorded in " + path + "\n";
  return kStatusDone;
}
