// End-to-end checks on a real terminal (tmux): first the harness itself, then the terminal
// console run by this very test program in a child mode, seen and typed at from outside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TmuxSession.h"
#include "console/ProgramEnd.h"
#include "platform/StopSignals.h"
#include "platform/TerminalConsole.h"

namespace {
using ::testing::HasSubstr;
using ::testing::Not;

TEST(TmuxHarness, CapturesTextColoursKeysAndExitStatus) {
  SKIP_WITHOUT_TMUX();
  TmuxSession s(
      "printf '\\033[2J\\033[1;1H\\033[34;41mX\\033[92;104mY\\033[0m\\033[3;5Hhello "
      "\\342\\226\\221 %s in %s\\n' \"$HARNESS_VAR\" \"$(basename \"$PWD\")\"\n"
      "read line\n"
      "echo \"got:$line\"\n"
      "exit 3",
      "/tmp", {{"HARNESS_VAR", "it's set"}});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("hello")) << s.Text();
  EXPECT_EQ(s.Lines()[2].substr(0, 36), "    hello \u2591 it's set in tmp");

  auto cells = s.Cells();
  EXPECT_EQ(cells[0][0].ch, "X");
  EXPECT_EQ(cells[0][0].fg, 1);  // blue
  EXPECT_EQ(cells[0][0].bg, 4);  // red
  EXPECT_EQ(cells[0][1].ch, "Y");
  EXPECT_EQ(cells[0][1].fg, 10);  // light green
  EXPECT_EQ(cells[0][1].bg, 9);   // light blue
  EXPECT_EQ(cells[0][2].fg, -1);
  EXPECT_EQ(s.PcRow(cells, 3).substr(4, 7), "hello \xB0");

  s.SendText("a b");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("got:a b")) << s.Text();
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 3);
}

// A session ends its server and leaves no socket behind (the server does not remove its own).
TEST(TmuxHarness, LeavesNoSocketBehind) {
  SKIP_WITHOUT_TMUX();
  std::string socket;
  {
    TmuxSession s("echo up");
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitForExit());
    socket = s.Socket();
    ASSERT_EQ(access(socket.c_str(), F_OK), 0) << socket;
  }
  EXPECT_NE(access(socket.c_str(), F_OK), 0) << socket;
  EXPECT_NE(access(socket.substr(0, socket.rfind('/')).c_str(), F_OK), 0) << "scratch folder left";
}

// The child: a small screen that shows every key it receives in hex, until q.
TEST(TerminalConsoleChild, ShowKeys) {
  if (!std::getenv("QELBAS_TERM_CHILD")) GTEST_SKIP() << "run by TerminalConsoleTmux only";
  StopSignals stopSignals;  // as the program's wiring installs them
  std::string error;
  auto con = TerminalConsole::Open(error);
  ASSERT_TRUE(con) << error;
  con->Color(14, 1);
  con->Cls();
  con->Print("Terminal check \xC9\xCD\xBB");
  con->Locate(2, 1);
  con->Print("pid " + std::to_string(getpid()));
  con->Color(7, 0);
  con->Locate(25, 71);
  con->Print("bottom-end");  // the last cell: must not scroll the screen
  con->Locate(3, 1);
  con->Print("Keys:");
  try {
    for (;;) {
      std::string k = con->InKey();
      if (k == "q") break;
      if (k.empty()) {
        con->PauseNoKey(5);
        continue;
      }
      char hex[8];
      for (unsigned char b : k) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        con->Print(hex);
      }
      con->Print(" ");
    }
  } catch (const ProgramEnd& end) {
    // A stop signal: the terminal is given back, and the status is the program's.
    con.reset();
    std::exit(end.status);
  }
}

// This test program's own executable, run again as the child.
std::string SelfExe() {
  std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
  char exe[4096];
  ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return exe;
}

class TerminalConsoleTmux : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    // The terminal modes are compared before and after the run.
    std::string exe = SelfExe();
    ASSERT_FALSE(exe.empty());
    session_ = std::make_unique<TmuxSession>(
        std::string("before=$(stty -g)\n'") + exe +
            "' --gtest_filter=TerminalConsoleChild.ShowKeys >/dev/null\n"
            "status=$?\n"
            "[ \"$before\" = \"$(stty -g)\" ] && echo MODES-RESTORED\n"
            "exit $status",
        ".", TmuxSession::Env{{"QELBAS_TERM_CHILD", "1"}});
    ASSERT_TRUE(session_->Started());
    ASSERT_TRUE(session_->WaitForText("Keys:")) << session_->Text();
  }

  pid_t ChildPid() {
    std::string row = session_->Lines()[1];
    return static_cast<pid_t>(std::atoi(row.c_str() + 4));
  }

  std::unique_ptr<TmuxSession> session_;
};

TEST_F(TerminalConsoleTmux, DrawsTheScreenAndDecodesKeys) {
  auto& s = *session_;
  auto cells = s.Cells();
  EXPECT_EQ(s.PcRow(cells, 1).substr(0, 18), "Terminal check \xC9\xCD\xBB");
  EXPECT_EQ(cells[0][0].fg, 14);
  EXPECT_EQ(cells[0][0].bg, 1);
  // A terminal reports no colours for the erased end of a row; a cleared cell that text follows
  // shows the background of the clear.
  EXPECT_EQ(cells[24][0].bg, 1) << "cleared cells carry the background";
  EXPECT_EQ(s.PcRow(cells, 25).substr(70), "bottom-end");
  EXPECT_EQ(cells[24][79].fg, 7);

  // Alt with a letter is the PC's Alt code of that key, never Esc and the letter; Ctrl+A is its
  // control byte (Ctrl+C is the interrupt key, no key).
  s.SendKeys({"F1", "Up", "C-Left", "BTab", "M-x", "C-a", "BSpace"});
  ASSERT_TRUE(s.WaitForText("FF3B FF48 FF73 FF0F FF2D 01 08 ")) << s.Text();
  s.SendKeys({"Escape"});
  ASSERT_TRUE(s.WaitForText("08 1B ")) << s.Text();
  s.SendBytes("\x1b[[A\x1b[25~");  // Linux console F1, Shift+F3
  s.SendText("\u00e9");
  ASSERT_TRUE(s.WaitForText("1B FF3B FF56 82 ")) << s.Text();
  EXPECT_THAT(s.Lines()[0], HasSubstr("Terminal check")) << "the screen scrolled";

  s.SendText("q");
  ASSERT_TRUE(s.WaitForExit()) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 0);
  EXPECT_TRUE(s.WaitForText("MODES-RESTORED")) << s.Text();
  EXPECT_THAT(s.Text(), Not(HasSubstr("Keys:"))) << "the alternate screen was not left";
}

TEST(TerminalConsolePlain, OutsideAUtf8LocaleTheScreenGoesOutInAscii) {
  SKIP_WITHOUT_TMUX();
  TmuxSession s(
      std::string("'") + SelfExe() + "' --gtest_filter=TerminalConsoleChild.ShowKeys >/dev/null",
      ".", TmuxSession::Env{{"QELBAS_TERM_CHILD", "1"}, {"LC_ALL", "C"}});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("Keys:")) << s.Text();
  EXPECT_EQ(s.Lines()[0].substr(0, 18), "Terminal check +=+");
  s.SendText("q");
  ASSERT_TRUE(s.WaitForExit());
}

TEST_F(TerminalConsoleTmux, TerminationSignalGivesTheTerminalBack) {
  kill(ChildPid(), SIGTERM);
  ASSERT_TRUE(session_->WaitForExit()) << session_->Text();
  EXPECT_EQ(session_->ExitStatus(), 128 + SIGTERM);
  EXPECT_TRUE(session_->WaitForText("MODES-RESTORED")) << session_->Text();
}

TEST_F(TerminalConsoleTmux, ContinueRepaints) {
  auto& s = *session_;
  pid_t pid = ChildPid();
  kill(pid, SIGSTOP);
  s.SendText("\x1b[2J");  // typed while stopped: a screen the program did not draw
  kill(pid, SIGCONT);
  ASSERT_TRUE(s.WaitForText("Keys:")) << "not repainted after continuing\n" << s.Text();
  s.SendKeys({"F2"});
  ASSERT_TRUE(s.WaitForText("FF3C ")) << s.Text();
  s.SendText("q");
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 0);
  EXPECT_TRUE(s.WaitForText("MODES-RESTORED")) << s.Text();
}

TEST(TerminalConsoleNoJobControl, AStopThatIsNotHonouredKeepsTheTerminal) {
  SKIP_WITHOUT_TMUX();
  // Started by "bash -c": no shell with job control watches it, so a stop is not honoured.
  TmuxSession s(
      "bash -c \"'" + SelfExe() + "' --gtest_filter=TerminalConsoleChild.ShowKeys >/dev/null\"",
      ".", TmuxSession::Env{{"QELBAS_TERM_CHILD", "1"}});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("Keys:")) << s.Text();
  pid_t pid = static_cast<pid_t>(std::atoi(s.Lines()[1].c_str() + 4));
  ASSERT_GT(pid, 0);
  kill(pid, SIGTSTP);
  // Keys still reach the program one by one, unechoed: Esc on its own, then F2.
  s.SendKeys({"Escape"});
  ASSERT_TRUE(s.WaitForText("1B ")) << s.Text();
  s.SendKeys({"F2"});
  ASSERT_TRUE(s.WaitForText("1B FF3C ")) << s.Text();
  EXPECT_THAT(s.Text(), Not(HasSubstr("^["))) << "echoed\n" << s.Text();
  s.SendText("q");
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 0);
}

TEST_F(TerminalConsoleTmux, AShrunkTerminalIsNotDrawnOverAndIsRepaintedWhenItGrows) {
  auto& s = *session_;
  s.Resize(70, 20);
  s.SendKeys({"F3"});
  ASSERT_TRUE(s.WaitForText("FF3D ")) << s.Text();
  EXPECT_THAT(s.Text(), Not(HasSubstr("terminal is"))) << s.Text();
  s.Resize(80, 25);
  EXPECT_TRUE(s.WaitForText("bottom-end")) << "not repainted in full\n" << s.Text();
  s.SendText("q");
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 0);
}

TEST(TerminalConsoleSmall, AskedToGrowThenSaidOnStandardErrorBeforeAndAfter) {
  SKIP_WITHOUT_TMUX();
  // The terminal says it is 70 x 20 and does not grow when asked (tmux ignores the request).
  TmuxSession s(std::string("stty cols 70 rows 20\n'") + SelfExe() +
                    "' --gtest_filter=TerminalConsoleChild.ShowKeys >/dev/null\n"
                    "stty cols 80 rows 25",
                ".", TmuxSession::Env{{"QELBAS_TERM_CHILD", "1"}});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("Keys:")) << s.Text();
  EXPECT_THAT(s.Text(), Not(HasSubstr("terminal is"))) << "drawn over the screen";
  s.SendText("q");
  ASSERT_TRUE(s.WaitForExit());
  // Named as the program that runs (here this test program; QelBas_SPI_sim on the emulator).
  const std::string self = SelfExe();
  const std::string notice = self.substr(self.rfind('/') + 1) +
                             ": terminal is 70 x 20, the screen needs 80 x 25 and is cut off.";
  std::string text = s.Text();
  size_t first = text.find(notice);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(notice, first + notice.size()), std::string::npos) << "said only once\n"
                                                                         << text;
  EXPECT_LE(notice.size(), 79u);
}
}  // namespace
