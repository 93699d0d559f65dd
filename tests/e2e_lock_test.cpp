// One program at a time on a card: the emulator's lock is its flash file, the card's a lock
// file; a second instance ends at start naming the holder and touches nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FieldFolder.h"
#include "TmuxSession.h"
#include "platform/CardLock.h"

namespace {

TEST(OneAtATime, ASecondEmulatorInTheFolderEndsAtStartNamingTheFirst) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  TmuxSession first("sh -c 'echo $$ > first.pid; exec ./QelBas_SPI_sim /MENU'", f.dir.Path());
  ASSERT_TRUE(first.WaitForText("<B> Prg + Chk", 30000)) << first.Text();
  // A log of the first run that the second must leave alone.
  first.SendText("c");
  ASSERT_TRUE(first.WaitForText(" Check Flash Content Failed!", 30000)) << first.Text();
  const std::string log = ReadFile(f.dir / "QelBas_Chk.log");
  ASSERT_FALSE(log.empty());
  std::string firstPid = ReadFile(f.dir / "first.pid");
  firstPid.erase(firstPid.find_last_not_of("\n") + 1);

  for (const char* args : {"/C", "/F /SURE", ""}) {
    std::string cmd =
        "cd '" + f.dir.Path() + "' && ./QelBas_SPI_sim " + args + " </dev/null >out.txt 2>err.txt";
    int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
    const std::string err = ReadFile(f.dir / "err.txt");
    EXPECT_THAT(err, HasSubstr("in use by process " + firstPid)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(ReadFile(f.dir / "QelBas_Chk.log"), log);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "QelBas_SPI.log")) << args;
  }
  first.SendKeys({"Enter"});
  ASSERT_TRUE(first.WaitForText("File: QelBas_Chk.log")) << first.Text();
  first.SendKeys({"Escape"});
  ASSERT_TRUE(first.WaitForText("<B> Prg + Chk")) << first.Text();
  first.SendText("q");
  ASSERT_TRUE(first.WaitForExit());
}

TEST(OneAtATime, TheCardsLockNamesItsHolder) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    std::string error;
    const char ok = LockCard(error) ? 'y' : 'n';
    ssize_t n = write(ready[1], &ok, 1);
    char c;
    n = read(done[0], &c, 1);  // holds the lock until told
    (void)n;
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  if (ok != 'y') {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "the card's lock file cannot be used here";
  }
  // Tried in a child too, so that this process never holds the card's lock.
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    std::string error;
    const bool taken = LockCard(error);
    _exit(!taken && error.find("in use by process " + std::to_string(holder)) != std::string::npos
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
