// Run logs in a folder that a group shares (the installed tool's folder): each technician's run
// must be able to write the log that the previous one left.
#include <sys/stat.h>

#include <string>

#include "FilesFixture.h"
#include "console/RunLog.h"

namespace {
bool GroupWritable(const char* name) {
  struct stat st {};
  return stat(name, &st) == 0 && (st.st_mode & S_IWGRP);
}

// In the group's setgid folder a log stays writable by the group whatever the umask; elsewhere the
// umask decides.
TEST_F(FilesTest, LogInSharedFolderIsGroupWritable) {
  mode_t old = umask(022);
  LogSelect("QelBas_Chk.log");
  LogSelect("");
  EXPECT_FALSE(GroupWritable("QelBas_Chk.log"));
  ASSERT_EQ(chmod(".", 02775), 0);
  LogSelect("QelBas_Prg.log");
  LogLine("p");
  LogSelect("");
  LogSelect("QelBas_Chk.log");  // a log of one's own left from before is opened up too
  LogSelect("");
  umask(old);
  EXPECT_TRUE(GroupWritable("QelBas_Prg.log"));
  EXPECT_TRUE(GroupWritable("QelBas_Chk.log"));
  EXPECT_EQ(ReadFile("QelBas_Prg.log"), "p\r\n");
}
}  // namespace
