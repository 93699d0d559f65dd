// The terminal console without a terminal: it must refuse, with a reason, rather than run blind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/TermInfo.h"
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

TEST(TerminalConsole, OnlyTheAnsiCursorAddressingIsTaken) {
  struct Case {
    const char* cup;  // as the terminfo entry holds it
    bool ansi;
  };
  const Case cases[] = {
      {"\x1b[%i%p1%d;%p2%dH", true},           // xterm, linux, screen, tmux
      {"\x1b[%i%p1%d;%p2%dH$<5>", true},       // vt100: padding for a slow terminal
      {"\x1b[%i%p1%d;%p2%df", true},           // the same move by its twin
      {"\x1bY%p1%' '%+%c%p2%' '%+%c", false},  // vt52
      {"\x1b=%p1%' '%+%c%p2%' '%+%c", false},  // adm3a
      {"\x1b&a%p1%dy%p2%dC", false},           // hp
      {"\x1b[%p1%d;%p2%dH", false},            // counted from 0: every move one off
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AnsiCursorAddressing(c.cup), c.ansi) << (*c.cup ? c.cup + 1 : "(none)");
}
