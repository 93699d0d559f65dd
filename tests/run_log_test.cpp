// The run logs: selecting, writing and closing a log.
#include <string>

#include "FilesFixture.h"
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
}  // namespace
