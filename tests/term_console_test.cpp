// The terminal console without a terminal: it must refuse, with a reason, rather than run blind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/TerminalConsole.h"

TEST(TerminalConsole, OpenFailsWithAReasonWithoutATerminal) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A new session has no controlling terminal, as under cron.
    if (setsid() < 0) _exit(3);
    std::string error;
    auto con = TerminalConsole::Open(error);
    _exit(con ? 1 : error.empty() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened anyway, 2: no reason given, 3: setsid failed";
}
