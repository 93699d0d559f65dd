// The run logs: selecting, writing and closing a log.
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "FilesFixture.h"
#include "app/ResultLine.h"
#include "console/RunLog.h"

namespace fs = std::filesystem;

namespace {
TEST_F(FilesTest, LogContentAndSelection) {
  LogLine("before");  // nothing selected: no file
  EXPECT_FALSE(fs::exists("before"));
  LogSelect("QelBas_Chk.log");
  LogLine("abc");
  LogSelect("");
  EXPECT_EQ(ReadFile("QelBas_Chk.log"), "abc\r\n");

  LogSelect("QelBas_Chk.log");  // a new run starts the file empty
  LogLine("1");
  LogSelect("QelBas_Chk.log");  // the same name keeps appending
  LogLine("2");
  EXPECT_EQ(ReadFile("QelBas_Chk.log"), "1\r\n2\r\n");  // each line is on disk at once
  LogSelect("QelBas_Prg.log");  // a second name closes the first and starts empty
  LogLine("p");
  LogSelect("");
  EXPECT_EQ(ReadFile("QelBas_Chk.log"), "1\r\n2\r\n");
  EXPECT_EQ(ReadFile("QelBas_Prg.log"), "p\r\n");
}
// A log cut short (here by a file size limit, as by a full disk) ends with a line that says so
// wherever the room of the failed line can take it, else with its last whole line; the run's
// result calls it incomplete, never written.
TEST_F(FilesTest, ALogCutShortSaysSoInItsLastLine) {
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  const std::pair<rlim_t, std::string> cases[] = {
      {200, "abc\r\n*** Log incomplete - File too large ***\r\n"},
      {20, "abc\r\n"},  // no room for the mark
  };
  for (const auto& [limit, content] : cases) {
    SCOPED_TRACE(limit);
    LogSelect("QelBas_Chk.log");
    LogLine("abc");
    struct rlimit small = old;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
    LogLine(std::string(300, 'x'));
    LogLine("after");
    setrlimit(RLIMIT_FSIZE, &old);
    LogSelect("");
    EXPECT_EQ(ReadFile("QelBas_Chk.log"), content);
    EXPECT_FALSE(LogWritten("QelBas_Chk.log"));
    EXPECT_TRUE(LogIncomplete("QelBas_Chk.log"));
    Outcome() = RunOutcome{};
    Outcome().log = "QelBas_Chk.log";
    EXPECT_THAT(ResultText(ProgramEnd(kStatusFailed, "")),
                HasSubstr(", log QelBas_Chk.log (incomplete)"));
  }
  signal(SIGXFSZ, oldHandler);
  // A new run of the log starts it whole again.
  LogSelect("QelBas_Chk.log");
  LogLine("abc");
  LogSelect("");
  EXPECT_TRUE(LogWritten("QelBas_Chk.log"));
  EXPECT_FALSE(LogIncomplete("QelBas_Chk.log"));
}
}  // namespace
