// The run's record and the card's history: JSON that stays valid whatever a name holds, a history
// that keeps its newest records within its bound and skips what it cannot read, and /HISTORY on
// any machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "FieldFolder.h"
#include "PlantedFiles.h"
#include "PrivateLockFolders.h"
#include "TestSupport.h"
#include "files/History.h"
#include "files/Json.h"

using ::testing::HasSubstr;

namespace {

std::string HexOf(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// Python's json module reads each line of `path` and prints the hex of each record's "v" as
// UTF-8, or "invalid".
std::vector<std::string> PythonValues(const std::string& path) {
  const CommandResult run = RunCommand(
      "python3 -c 'import json,sys\n"
      "for line in open(sys.argv[1], \"rb\"):\n"
      "  try: print(json.loads(line)[\"v\"].encode(\"utf-8\", \"surrogatepass\").hex())\n"
      "  except Exception as e: print(\"invalid\")' '" +
      path + "'");
  std::vector<std::string> values;
  size_t at = 0;
  while (at < run.output.size()) {
    const size_t end = run.output.find('\n', at);
    values.push_back(run.output.substr(at, end - at));
    at = end == std::string::npos ? run.output.size() : end + 1;
  }
  return values;
}

// Each hostile string, and what a JSON reader gets back: well-formed UTF-8 as it is, every other
// byte as the ISO 8859-1 character of its value.
TEST(RunRecordJson, HostileStringsGiveValidJsonByTheOneRule) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string read;  // what a reader decodes, as UTF-8
  };
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", "a\"b\\c"},
      {"control bytes", std::string("n\nt\tz\0e\x1b[31m", 11), std::string("n\nt\tz\0e\x1b[31m", 11)},
      {"DEL", "x\x7fy", "x\x7fy"},
      {"C1 control as UTF-8", "\xC2\x9B" "2J", "\xC2\x9B" "2J"},
      {"Latin-1 byte", "caf\xE9", "caf\xC3\xA9"},
      {"CP437 box bytes", "\xBA\xC9\xCD", "\xC2\xBA\xC3\x89\xC3\x8D"},
      {"cut sequence at the end", "euro\xE2\x82", "euro\xC3\xA2\xC2\x82"},
      {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
      {"well-formed UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"line separator", "\xE2\x80\xA8", "\xE2\x80\xA8"},
  };
  TempFolder dir;
  std::string lines;
  for (const Case& c : cases) lines += JsonObject().Str("v", c.bytes).Text() + "\n";
  WriteFile("records", lines);
  const std::vector<std::string> python = PythonValues(dir / "records");
  ASSERT_EQ(python.size(), std::size(cases)) << lines;
  size_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = JsonObject().Str("v", c.bytes).Text();
    // Nothing on the line may act on a terminal: no control byte, no C1 control, no DEL.
    for (size_t k = 0; k < line.size(); ++k) {
      const auto b = static_cast<unsigned char>(line[k]);
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << k;
      if (b == 0xC2 && k + 1 < line.size()) {
        EXPECT_GE(static_cast<unsigned char>(line[k + 1]), 0xA0);
      }
    }
    EXPECT_EQ(python[i++], HexOf(c.read)) << line;
    JsonRecord record;
    ASSERT_TRUE(ParseJsonObject(line, record)) << line;
    EXPECT_EQ(JsonText(record, "v"), c.read);
  }
}

std::string Record(const std::string& event, const std::string& id, const std::string& job,
                   const std::string& verdict, size_t padding = 0) {
  return JsonObject()
      .Str("event", event)
      .Str("id", id)
      .Str("job", job)
      .Str("verdict", verdict)
      .Str("pad", std::string(padding, 'p'))
      .Text();
}

// Past its bound the history keeps its newest records; the last verified reflash and the last
// write cut short stay however many failing runs came after them. A torn line is skipped, and
// the record after it is not swallowed.
TEST(History, PastItsBoundTheNewestRecordsAndTheLastReflashStay) {
  TempFolder dir;
  const std::string path = dir / kHistoryName;
  constexpr off_t kBound = 8192;
  ASSERT_EQ(AppendHistory(path, Record("started", "r1", "reflash", ""), true, kBound), "");
  ASSERT_EQ(AppendHistory(path, Record("ended", "r1", "reflash", "pass"), false, kBound), "");
  ASSERT_EQ(AppendHistory(path, Record("started", "k1", "reflash", ""), true, kBound), "");
  for (int i = 0; i < 400; ++i)
    ASSERT_EQ(AppendHistory(path, Record("ended", "n" + std::to_string(i), "check",
                                         "not started", 100),
                            false, kBound),
              "");
  const off_t size = static_cast<off_t>(std::filesystem::file_size(path));
  EXPECT_LE(size, kBound);
  std::vector<HistoryEntry> entries;
  std::string why;
  ASSERT_TRUE(ReadHistory(path, entries, why)) << why;
  ASSERT_GE(entries.size(), 10u);
  EXPECT_EQ(JsonText(entries.back().record, "id"), "n399");
  // The newest records, in their order, without a gap.
  for (size_t k = 1; k <= 10; ++k)
    EXPECT_EQ(JsonText(entries[entries.size() - k].record, "id"), "n" + std::to_string(400 - k));
  ASSERT_NE(LastVerifiedReflash(entries), nullptr);
  EXPECT_EQ(JsonText(LastVerifiedReflash(entries)->record, "id"), "r1");
  ASSERT_NE(LastCutShort(entries), nullptr);
  EXPECT_EQ(JsonText(LastCutShort(entries)->record, "id"), "k1");
  EXPECT_EQ(JsonText(LastRecord(entries)->record, "id"), "n399");

  // A record torn by a full disk, then garbage a user wrote: skipped, and the next append is
  // whole.
  const std::string torn = Record("ended", "torn", "check", "pass").substr(0, 30);
  WriteFile(path, ReadFile(path) + "not json\n" + torn);
  ASSERT_TRUE(ReadHistory(path, entries, why));
  EXPECT_EQ(JsonText(entries.back().record, "id"), "n399");
  ASSERT_EQ(AppendHistory(path, Record("ended", "after", "check", "pass"), false, kBound), "");
  ASSERT_TRUE(ReadHistory(path, entries, why));
  EXPECT_EQ(JsonText(entries.back().record, "id"), "after");
  EXPECT_EQ(JsonText(entries[entries.size() - 2].record, "id"), "n399");
}

// Where the history cannot be written, the run goes on and says why; nothing is written behind
// a link and nothing waits on a FIFO (the table of every name is in the start-files tests).
TEST(History, ARefusedHistoryIsSaidNotWaitedOn) {
  TempFolder dir;
  ASSERT_EQ(mkfifo((dir / kHistoryName).c_str(), 0644), 0);
  EXPECT_EQ(AppendHistory(dir / kHistoryName, "{}", true), "it is a FIFO");
  std::vector<HistoryEntry> entries;
  std::string why;
  EXPECT_FALSE(ReadHistory(dir / kHistoryName, entries, why));
  EXPECT_EQ(why, "it is a FIFO");
  // A missing history is an empty one.
  std::filesystem::remove(dir / kHistoryName);
  EXPECT_TRUE(ReadHistory(dir / kHistoryName, entries, why));
  EXPECT_TRUE(entries.empty());
}

// The last line of a /JSON run, read by python's json module.
std::string PythonKeys(const std::string& output, const std::string& expression) {
  TempFolder dir;
  const size_t start = output.rfind('\n', output.size() - 2);
  WriteFile("last", output.substr(start == std::string::npos ? 0 : start + 1));
  return RunCommand("python3 -c 'import json,sys\nr = json.loads(open(sys.argv[1], \"rb\").read())\n"
                    "print(" + expression + ")' '" + (dir / "last") + "'")
      .output;
}

// The emulator with image file names and configurations a service PC may hold: the last line
// on standard output is one valid record every time, the history takes the same record.
TEST(RunRecordJson, HostileFileNamesAndConfigurationsGiveValidRecords) {
  struct Case {
    const char* what;
    std::string config;  // the configuration file's bytes
    std::string image;   // the name the image is copied to ("" : none)
    int status;
  };
  const Case cases[] = {
      {"plain", "\"\"\r\n\"Base_3A.jic\"\r\n", "", 1},
      {"quotes and escapes", "\"\"\r\n\"a\\\"b\x1b[2J.jic\"\r\n", "a\\\"b\x1b[2J.jic", 1},
      {"Latin-1 name", "\"\"\r\n\"Base_3A_caf\xE9.jic\"\r\n", "Base_3A_caf\xE9.jic", 1},
      {"missing image with C1 bytes", "\"\"\r\n\"\xC2\x9B" "31m.jic\"\r\n", "", 2},
      {"binary configuration", std::string("\0\xFF\xFE\r\n\x01\"", 7), "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldFolder f(QELBAS_SIM_EXE, 0x200);
    WriteFile(f.dir / "QelBas_SPI.cfg", c.config);
    if (!c.image.empty()) std::filesystem::copy_file(f.dir / "Base_3A.jic", f.dir / c.image);
    const CommandResult run = RunCommand("cd '" + f.dir.Path() +
                                         "' && setsid -w ./QelBas_SPI_sim /C /JSON </dev/null");
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(PythonKeys(run.output, "r[\"format\"], r[\"event\"], r[\"job\"], r[\"status\"], "
                                     "r[\"switches\"], len(r)"),
              "1 ended check " + std::to_string(c.status) + " ['/C', '/JSON'] 43\n")
        << run.output;
    // The history holds the same record.
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadHistory(f.dir / kHistoryName, entries, why)) << why;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(JsonText(entries[0].record, "verdict"),
              c.status == 0 ? "pass" : c.status == 1 ? "fail" : "not started");
  }
}

// The record of a check says what the result line says, and every key is there.
TEST(RunRecordJson, ACheckAndAReflashRecordWhatTheyDid) {
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  const CommandResult reflash = RunCommand(
      "cd '" + f.dir.Path() + "' && setsid -w ./QelBas_SPI_sim /F /SURE /RESET /JSON </dev/null");
  ASSERT_EQ(reflash.status, 0) << reflash.output;
  EXPECT_EQ(PythonKeys(reflash.output,
                       "r[\"job\"], r[\"done\"], r[\"verdict\"], r[\"programmed\"], "
                       "r[\"bus_reset\"], hex(r[\"image_design\"]), r[\"mismatches\"], "
                       "r[\"flash_id\"], r[\"signal\"], r[\"log\"], r[\"log_complete\"], "
                       "r[\"reflash_incomplete\"], r[\"notes\"], r[\"not_understood\"], "
                       "len(r[\"image_sha256\"]), r[\"card_design_after\"] is not None"),
            "reflash flash programmed and verified, XT bus reset pass True True 0x3a 0 "
            "EF.40.16 None QelBas_SPI.log True False [] [] 64 True\n")
      << reflash.output;
  const CommandResult check = RunCommand(
      "cd '" + f.dir.Path() + "' && setsid -w ./QelBas_SPI_sim /C /SURE </dev/null");
  EXPECT_THAT(check.output, HasSubstr("flash verified, pass"));
  std::vector<HistoryEntry> entries;
  std::string why;
  ASSERT_TRUE(ReadHistory(f.dir / kHistoryName, entries, why)) << why;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(IsStarted(entries[0]));
  EXPECT_EQ(JsonText(entries[0].record, "id"), JsonText(entries[1].record, "id"));
  EXPECT_TRUE(IsVerifiedReflash(entries[1]));
  EXPECT_EQ(JsonText(entries[2].record, "job"), "check");
  EXPECT_EQ(entries[2].record.at("notes").text, "[\"/SURE not used: it acts only with /F\"]");
  // /HISTORY: one line a run, newest last; with /JSON the records themselves.
  const CommandResult history =
      RunCommand("cd '" + f.dir.Path() + "' && ./QelBas_SPI_sim /HISTORY </dev/null");
  EXPECT_EQ(history.status, 0);
  EXPECT_THAT(history.output, HasSubstr("  /F /SURE /RESET /JSON  flash programmed and verified, "
                                        "XT bus reset, pass, design 0x"));
  EXPECT_THAT(history.output, HasSubstr("  /C /SURE  flash verified, pass, design 0x3A -> 0x3A, image "));
  EXPECT_EQ(std::count(history.output.begin(), history.output.end(), '\n'), 2);
  const CommandResult records =
      RunCommand("cd '" + f.dir.Path() + "' && ./QelBas_SPI_sim /HISTORY /JSON </dev/null");
  EXPECT_EQ(records.output, entries[1].line + "\n" + entries[2].line + "\n");
}

#ifdef QELBAS_HW_EXE
// /HISTORY of the card's executable on a machine without port access: read before the ports and
// the card's lock, nothing written, no terminal needed.
TEST(History, ShownWithoutPortAccess) {
  TempFolder dir;
  std::filesystem::copy_file(QELBAS_HW_EXE, dir / "QelBas_SPI");
  WriteFile(dir / kHistoryName, Record("ended", "x1", "check", "fail") + "\n");
  chmod(dir.Path().c_str(), 0755);
  chmod((dir / kHistoryName).c_str(), 0644);
  // Root's run is made one without port access: another user, no capabilities.
  const std::string as =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string listing = Listing(dir.Path());
  const CommandResult history =
      RunCommand("cd '" + dir.Path() + "' && " + as + "setsid -w ./QelBas_SPI /HISTORY </dev/null");
  EXPECT_EQ(history.status, 0) << history.output;
  EXPECT_THAT(history.output, HasSubstr("  check  , fail, design ? -> ?, image ?\n"));
  const CommandResult check =
      RunCommand("cd '" + dir.Path() + "' && " + as + "setsid -w ./QelBas_SPI /C </dev/null");
  EXPECT_EQ(check.status, 2) << "this machine gives port access: " << check.output;
  // An unreadable history: status 2 with the reason.
  chmod((dir / kHistoryName).c_str(), 0600);
  if (geteuid() == 0) {
    const CommandResult refused = RunCommand("cd '" + dir.Path() + "' && " + as +
                                             "setsid -w ./QelBas_SPI /HISTORY </dev/null");
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.output, HasSubstr("cannot be read: Permission denied"));
  }
  chmod((dir / kHistoryName).c_str(), 0644);
  std::filesystem::remove(dir / kHistoryName);
  EXPECT_EQ(Listing(dir.Path()), "QelBas_SPI ");
}
#endif

}  // namespace
