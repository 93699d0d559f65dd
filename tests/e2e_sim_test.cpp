// End to end: QelBas_SPI_sim in a real 80 x 25 terminal (tmux), as an operator runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "FieldFolder.h"
#include "TestSupport.h"
#include "TmuxSession.h"
#include "support/FlashImage.h"

namespace fs = std::filesystem;

namespace {
// A folder with the emulator executable, a configuration and a synthetic image.
class SimFolder : public FieldFolder {
 public:
  explicit SimFolder(bool withConfig = true, int dataLength = 100000)
      : FieldFolder(QELBAS_SIM_EXE, dataLength, withConfig) {}
  std::string Command(const std::string& args) const { return "./QelBas_SPI_sim " + args; }
  std::string FlashFile() const { return ReadFile(FlashPath()); }
};

TEST(EndToEnd, UsageScreenCellForCellAndACleanEnd) {
  SKIP_WITHOUT_TMUX();
  SimFolder f;
  TmuxSession s(f.Command(""), f.dir.Path());
  ASSERT_TRUE(s.WaitForText("XT Bus Reset (Apply new FPGA)")) << s.Text();
  auto lines = s.Lines();
  std::vector<std::string> want = {
      "QEL Base Reflash (1.5):",
      "------------------------",
      "",
      "   In case of bad use of this Software, or in case of Power Supply Failure",
      "   during update, the unit will be unusable and must be returned to factory!",
      "",
      "",
      " Qel Base Board",
      "",
      " Current FPGA ID: 0xFF",
      "",
      " FPGA Path for Update........: EXE Path",
      " FPGA Filename for Update....: Base_3A.jic",
  };
  for (size_t i = 0; i < want.size(); ++i) {
    std::string line = lines[i];
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(line, want[i]) << "row " << i + 1;
  }
  EXPECT_TRUE(lines[13].starts_with(" FPGA File Date and Time.....: 20"));
  EXPECT_TRUE(lines[16].starts_with(" QelBas_SPI /C      -> To Check current QelBase FPGA code"));
  EXPECT_TRUE(lines[18].starts_with(" QelBas_SPI /RESET  -> XT Bus Reset (Apply new FPGA)"));
  auto cells = s.Cells();
  EXPECT_EQ(cells[0][0].fg, 15);
  EXPECT_EQ(cells[3][1].bg, 0);
  EXPECT_EQ(cells[3][2].bg, 12);
  EXPECT_EQ(cells[3][2].fg, 15);
  EXPECT_EQ(cells[3][76].bg, 12);
  EXPECT_NE(cells[3][77].bg, 12);  // the banner ends at column 77
  EXPECT_EQ(cells[9][18].fg, 14);  // the identifier's value
  EXPECT_EQ(cells[9][1].fg, 7);
  EXPECT_EQ(cells[11][31].fg, 14);

  s.SendText("x");
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 0);
  EXPECT_THAT(s.Text(), Not(HasSubstr("Qel Base Board")));  // the screen is given back
  // and the switches stay in view below the shell's prompt
  EXPECT_THAT(s.Text(), HasSubstr(" QelBas_SPI /RESET  -> XT Bus Reset (Apply new FPGA)"))
      << s.Text();
}

TEST(EndToEnd, MissingConfigurationShowsItsMessageAndEndsWithTwo) {
  SKIP_WITHOUT_TMUX();
  SimFolder f(false);
  TmuxSession s(f.Command("/C"), f.dir.Path());
  ASSERT_TRUE(s.WaitForText("QelBas_SPI.cfg File not found. Fatal error!")) << s.Text();
  auto cells = s.Cells();
  EXPECT_EQ(cells[23][2].bg, 12);
  EXPECT_EQ(cells[23][2].fg, 15);
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 2);
}

TEST(EndToEnd, ReflashResetsAndTheCardRunsTheNewDesign) {
  SKIP_WITHOUT_TMUX();
  SimFolder f;
  {
    TmuxSession s(f.Command("/F /SURE /RESET"), f.dir.Path(),
                  {{"QELBAS_SIM_STATS", f.dir / "stats.txt"}});
    ASSERT_TRUE(s.WaitForExit(60000)) << s.Text();
    EXPECT_EQ(s.ExitStatus(), 0);
  }
  std::string flash = f.FlashFile();
  ASSERT_EQ(flash.size(), 4u << 20);
  // The window from the image's marker on, bit-reversed; the loader patched byte 41 and the
  // CRC in bytes 73 and 74.
  ASSERT_TRUE(FlashHoldsImage(flash, f.image, 100000 + 255));
  EXPECT_EQ(static_cast<uint8_t>(flash[41]), BitsReversed(f.image[64 + 41] | 8));
  EXPECT_EQ(static_cast<uint8_t>(flash[100000 + 255]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(flash[0x30000]), 0xFF);
  std::string log = ReadFile(f.dir / "QelBas_SPI.log");
  EXPECT_THAT(log, HasSubstr("  Data FPGA OK\r\n"));
  std::string stats = ReadFile(f.dir / "stats.txt");
  EXPECT_THAT(stats, HasSubstr("protocol_errors 0\n"));
  EXPECT_THAT(stats, HasSubstr("sector_erases 2\n"));

  // On the next start the card loads the programmed design.
  TmuxSession again(f.Command(""), f.dir.Path());
  ASSERT_TRUE(again.WaitForText(" Current FPGA ID: 0x3A")) << again.Text();
  again.SendText("x");
  ASSERT_TRUE(again.WaitForExit());
}

TEST(EndToEnd, CheckAgainstAStuckCellShowsTheFailureThenTheLog) {
  SKIP_WITHOUT_TMUX();
  SimFolder f;
  {
    TmuxSession s(f.Command("/F /SURE"), f.dir.Path());
    ASSERT_TRUE(s.WaitForExit(60000)) << s.Text();
  }
  // The cell at 0x1000 loses its content: it reads 0xFF now.
  {
    std::fstream flash(f.dir / "QelBas_Sim.flash", std::ios::in | std::ios::out | std::ios::binary);
    flash.seekp(0x1000);
    flash.put(static_cast<char>(0xFF));
  }
  TmuxSession s(f.Command("/C"), f.dir.Path(), {{"QELBAS_SIM_FAULTS", "stuck=1000"}});
  ASSERT_TRUE(s.WaitForText(" Check Flash Content Failed!")) << s.Text();
  EXPECT_THAT(s.Text(), HasSubstr("Data at Add 0x001000:  Exp=0x"));
  EXPECT_THAT(s.Text(), HasSubstr("Data FPGA Error:1"));
  EXPECT_EQ(s.Cells()[23][2].bg, 12);
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("File: QelBas_SPI.log")) << s.Text();
  EXPECT_EQ(s.Cells()[0][0].bg, 1);
  s.SendKeys({"Escape"});
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 1);
}

TEST(EndToEnd, MenuCheckDumpSaveAndQuit) {
  SKIP_WITHOUT_TMUX();
  SimFolder f;
  TmuxSession s(f.Command(""), f.dir.Path());
  ASSERT_TRUE(s.WaitForText("XT Bus Reset (Apply new FPGA)")) << s.Text();
  s.SendText("m");
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk")) << s.Text();
  s.SendText("c");
  ASSERT_TRUE(s.WaitForText(" Check Flash Content Failed!")) << s.Text();  // a blank flash
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("File: QelBas_Chk.log")) << s.Text();
  s.SendKeys({"Escape"});
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk")) << s.Text();
  // A letter close behind an Esc may be the rest of a split Alt key and runs nothing: a key
  // without a character in between makes it a key of its own, with no wait.
  s.SendKeys({"Enter"});
  s.SendText("u");
  ASSERT_TRUE(s.WaitForText("Dump SPI FLASH")) << s.Text();
  s.SendText("s");
  ASSERT_TRUE(s.WaitForText("File name for save data (default ext .BIN):? ")) << s.Text();
  s.SendText("part");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("Start Address (hexa):? ")) << s.Text();
  s.SendText("100");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("End Address inclusive (hexa):? ")) << s.Text();
  s.SendText("17F");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("<C-Home><C-End>")) << s.Text();
  s.SendText("q");
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk")) << s.Text();
  s.SendText("Q");
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 0);
  EXPECT_EQ(ReadFile(f.dir / "part.BIN"), f.FlashFile().substr(0x100, 0x80));
}

TEST(EndToEnd, SignalDuringAReflashKeepsLogAndFlashAndRestoresTheTerminal) {
  SKIP_WITHOUT_TMUX();
  for (int sig : {SIGTERM, SIGHUP}) {
    // A full image: once the signal is held, the write ends at the time-out message it stands
    // at, rather than meeting the same time-out at every page.
    SimFolder f;
    // A chip that never finishes holds the run at its first time-out message.
    // The shell notes its own id and then becomes the program, so the signal goes to this
    // test's program and to no other.
    TmuxSession s("sh -c 'echo $$ > sim.pid && exec " + f.Command("/F /SURE") + "'", f.dir.Path(),
                  {{"QELBAS_SIM_FAULTS", "busy"}});
    ASSERT_TRUE(s.WaitForText("time out!", 60000)) << s.Text();
    // The id was written before the program started, so before its message.
    const std::string pidText = ReadFile(f.dir / "sim.pid");
    const pid_t pid = static_cast<pid_t>(std::atol(pidText.c_str()));
    ASSERT_GT(pid, 1) << pidText;
    ASSERT_EQ(kill(pid, sig), 0);
    ASSERT_TRUE(s.WaitForExit());
    EXPECT_EQ(s.ExitStatus(), 128 + sig);
    std::string log = ReadFile(f.dir / "QelBas_SPI.log");
    EXPECT_TRUE(
        log.starts_with("Command: /F /SURE \r\n \r\n  --- Program QEL Base Flash Content ---\r\n"));
    EXPECT_THAT(log, HasSubstr("  Current FPGA ID: 0xFF\r\n"));
    const std::string name = sig == SIGTERM ? "SIGTERM" : "Hang-up (SIGHUP)";
    EXPECT_THAT(log, HasSubstr("> Program ended by " + name + " at the message \"PrgSpi_"));
    EXPECT_THAT(log, Not(HasSubstr("Check QEL Base Flash Content")));  // no verification
    // The result line as one line, where the terminal wrapped it.
    std::string result = s.Written();
    std::erase(result, '\n');
    EXPECT_THAT(result, HasSubstr("QelBas_SPI /F /SURE: ended at the message \"PrgSpi_"));
    EXPECT_THAT(result, HasSubstr(" time out!\", stopped by " + name + ", fail, "));
    EXPECT_TRUE(fs::exists(f.dir / "QelBas_SPI.incomplete")) << "the marker was not kept";
    EXPECT_EQ(f.FlashFile().size(), 4u << 20);
    // The alternate screen was left (its warning banner is gone).
    EXPECT_THAT(s.Text(), Not(HasSubstr("In case of bad use")));
  }
}

TEST(EndToEnd, ABadEmulatorSettingIsRefusedBeforeAnythingIsTouched) {
  SimFolder f;
  std::string cmd =
      "cd '" + f.dir.Path() + "' && QELBAS_SIM_CHIP=XYZ ./QelBas_SPI_sim </dev/null 2>err.txt";
  int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_THAT(ReadFile(f.dir / "err.txt"), HasSubstr("QELBAS_SIM_CHIP"));
}

// The exit status of every outcome the emulator can produce, with the one plain line that is
// left on standard output once the terminal is given back: typed at the terminal, as a person
// runs it (a run whose output goes elsewhere gets plain lines), the line is what stays on the
// terminal's own screen; standard error goes to a file.
TEST(EndToEnd, ExitStatusAndResultLineByOutcome) {
  SKIP_WITHOUT_TMUX();
  struct Step {
    const char* waitFor;
    const char* text;               // typed, when not empty
    std::vector<std::string> keys;  // then these keys by name
  };
  struct Row {
    const char* args;
    TmuxSession::Env env;
    const char* config;  // nullptr: none
    std::vector<Step> steps;
    int status;
    const char* result;  // the whole of standard output, or its start when ending in "..."
  };
  const char* const cfg = "\"\"\r\n\"Base_3A.jic\"\r\n";
  const Row rows[] = {
      {"",
       {},
       cfg,
       {{"XT Bus Reset (Apply new FPGA)", "x", {}}},
       0,
       " QelBas_SPI /C      -> To Check current QelBase FPGA code\n"
       " QelBas_SPI /F      -> To Reflash QelBase with selected FPGA + Verify\n"
       " QelBas_SPI /RESET  -> XT Bus Reset (Apply new FPGA)\n"},
      {"/MENU",
       {},
       cfg,
       {{"<B> Prg + Chk", "q", {}}},
       0,
       "QelBas_SPI /MENU: service menu left, done, card design 0xFF, image design 0x3A, image "
       "sha256 {sha}\n"},
      {"/RESET",
       {},
       cfg,
       {},
       0,
       "QelBas_SPI /RESET: XT bus reset, done, card design not read, image design 0x3A, image "
       "sha256 {sha}\n"},
      {"/F /SURE /RESET",
       {},
       cfg,
       {},
       0,
       "QelBas_SPI /F /SURE /RESET: flash programmed and verified, XT bus reset, pass, card "
       "design 0xFF, image design 0x3A, image sha256 {sha}, log QelBas_SPI.log\n"},
      {"/C /COND",
       {{"QELBAS_SIM_FPGA_ID", "3A"}},
       cfg,
       {},
       0,
       "QelBas_SPI /C /COND: check skipped, the card runs the image's design, pass, card design "
       "0x3A, image design 0x3A, image sha256 {sha}, log QelBas_SPI.log\n"},
      {"/C",
       {},
       cfg,
       {{"Check Flash Content Failed!", "", {"Enter"}}, {"File: QelBas_SPI.log", "", {"Escape"}}},
       1,
       "QelBas_SPI /C: flash check found ..."},
      {"/C",
       {{"QELBAS_SIM_FAULTS", "noflash"}},
       cfg,
       {{"No Valid Flash detected", "", {"Enter"}}, {"File: QelBas_SPI.log", "", {"Escape"}}},
       1,
       "QelBas_SPI /C: flash check not done, the flash was not identified, fail, card design 0xFF, "
       "image design 0x3A, image sha256 {sha}, log QelBas_SPI.log\n"},
      {"/F /SURE",
       {{"QELBAS_SIM_FAULTS", "busy"}},
       cfg,
       {{"time out!", "", {"Home"}}},
       1,
       "QelBas_SPI /F /SURE: ended at the message \"PrgSpi_..."},
      {"/F",
       {},
       cfg,
       {{"[Y to continue] ? ", "n", {"Enter"}}},
       1,
       "QelBas_SPI /F: reflash not confirmed, flash untouched, fail, card design 0xFF, image "
       "design 0x3A, image sha256 {sha}, log QelBas_SPI.log\n"},
      {"/C",
       {},
       nullptr,
       {{"Fatal error!", "", {"Enter"}}},
       2,
       "QelBas_SPI /C: QelBas_SPI.cfg File not found. Fatal error!\n"},
      {"/C",
       {},
       "\"\"\n\"Gone_3A.jic\"\n",
       {{"Fatal error!", "", {"Enter"}}},
       2,
       "QelBas_SPI /C: PrgSpi_LoadJIC: File Gone_3A.jic not found. Fatal error! Looked in "
       "{dir}\n"},
      {"/C",
       {},
       "\"nowhere\"\n\"Base_3A.jic\"\n",
       {{"Fatal error!", "", {"Enter"}}},
       2,
       "QelBas_SPI /C: Fatal error! Image folder not found: nowhere\n"},
      {"/C", {{"QELBAS_SIM_CHIP", "XYZ"}}, cfg, {}, 2, ""},
      {"/MENU",
       {},
       cfg,
       {{"<B> Prg + Chk", "u", {}},
        {"Dump SPI FLASH", "a", {}},
        {"New Address (hexa):? ", "123456789", {"Enter"}}},
       2,
       "QelBas_SPI /MENU: Too long hexa string!\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.args) + (row.env.empty() ? "" : " " + row.env[0].second));
    SimFolder f(false);
    if (row.config) WriteFile(f.dir / "QelBas_SPI.cfg", row.config);
    TmuxSession s(f.Command(row.args) + " 2>err.txt", f.dir.Path(), row.env);
    for (const Step& step : row.steps) {
      ASSERT_TRUE(s.WaitForText(step.waitFor, 20000)) << s.Text();
      if (*step.text) s.SendText(step.text);
      if (!step.keys.empty()) s.SendKeys(step.keys);
    }
    ASSERT_TRUE(s.WaitForExit(30000)) << s.Text();
    EXPECT_EQ(s.ExitStatus(), row.status);
    std::string out = s.Written();
    std::string want = row.result;
    if (size_t at = want.find("{sha}"); at != std::string::npos)
      want.replace(at, 5, Sha12(f.image));
    if (size_t at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, f.dir.Path());
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_TRUE(out.starts_with(want)) << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    } else {
      EXPECT_EQ(out, want);
    }
  }
}

// At a terminal, the standard streams decide: a run that asks (the menu) takes the screen with
// its output going to a file; one that asks nothing, with its output going to a file, says plain
// lines there and waits for nothing (a failed check shows no viewer); one that asks with its
// input from a file is refused, touching nothing.
TEST(EndToEnd, AtATerminalTheStandardStreamsDecideWhereTheScreenGoes) {
  SKIP_WITHOUT_TMUX();
  SimFolder f;  // a blank flash: a check fails
  {
    TmuxSession s(f.Command("/MENU") + " >out.txt", f.dir.Path());
    ASSERT_TRUE(s.WaitForText("<B> Prg + Chk")) << s.Text();
    s.SendText("q");
    ASSERT_TRUE(s.WaitForExit()) << s.Text();
    EXPECT_EQ(s.ExitStatus(), 0);
    EXPECT_TRUE(ReadFile(f.dir / "out.txt").starts_with("QelBas_SPI /MENU: service menu left"))
        << ReadFile(f.dir / "out.txt");
  }
  {
    TmuxSession s(f.Command("/C") + " >out.txt", f.dir.Path());
    ASSERT_TRUE(s.WaitForExit(30000)) << s.Text();
    EXPECT_EQ(s.ExitStatus(), 1);
    const std::string out = ReadFile(f.dir / "out.txt");
    EXPECT_NE(out.find("\nLog of this run: "), std::string::npos) << out;
    EXPECT_NE(out.find("\nQelBas_SPI /C: flash check found "), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(s.Written(), "") << "drawn on the terminal";
  }
  {
    const std::string flash = f.FlashFile();
    TmuxSession s(f.Command("/F") + " </dev/null 2>err.txt", f.dir.Path());
    ASSERT_TRUE(s.WaitForExit()) << s.Text();
    EXPECT_EQ(s.ExitStatus(), 2);
    EXPECT_EQ(ReadFile(f.dir / "err.txt"),
              "QelBas_SPI: /F asks for a confirmation that no terminal can give: use /F /SURE to "
              "reflash without one; standard input is not a terminal\n");
    EXPECT_TRUE(f.FlashFile() == flash);
  }
  {
    // The usage screen with standard input not a terminal waits for no key (M could not open
    // the menu there, as /MENU is refused): it ends at once, its switches left as the result.
    TmuxSession s(f.Command("") + " </dev/null", f.dir.Path());
    ASSERT_TRUE(s.WaitForExit()) << s.Text();
    EXPECT_EQ(s.ExitStatus(), 0);
    EXPECT_NE(s.Written().find("QelBas_SPI /RESET  -> XT Bus Reset (Apply new FPGA)"),
              std::string::npos)
        << s.Written();
  }
}

// A terminal that cannot move its cursor gets the run as plain lines, as a run with no terminal.
TEST(EndToEnd, ATerminalThatCannotMoveItsCursorGetsPlainLines) {
  SKIP_WITHOUT_TMUX();
  SimFolder f;
  // What reaches the terminal is recorded where script is installed: a terminal that cannot be
  // driven gets plain lines and not one escape sequence.
  const bool recorded = std::system("command -v script >/dev/null 2>&1") == 0;
  for (const char* term : {"TERM=dumb", "-u TERM", "TERM=no-such-terminal", "TERM=vt52"}) {
    std::string run = std::string("env ") + term + " ./QelBas_SPI_sim /C";
    if (recorded) run = "script -q -e -c '" + run + "' tty.out";
    TmuxSession s(run + "; echo \"status $?\"", f.dir.Path());
    ASSERT_TRUE(s.WaitForText("status 1")) << term << "\n" << s.Text();
    std::string text = s.Text();
    EXPECT_THAT(text, HasSubstr("Log of this run: ")) << text;
    EXPECT_THAT(text, HasSubstr("QelBas_SPI /C: flash check found ")) << text;
    EXPECT_THAT(ReadFile(f.dir / "QelBas_SPI.log"), HasSubstr("Data FPGA Error:"));
    if (recorded) {
      std::string out = ReadFile(f.dir / "tty.out");
      EXPECT_THAT(out, HasSubstr("Log of this run: ")) << term;
      EXPECT_EQ(out.find('\x1b'), std::string::npos) << term << ": " << out;
    }
  }
}

// The voluntary context switches of a process so far: each is one time it went to sleep.
long ContextSwitches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) return std::atol(line.c_str() + 24);
  return -1;
}

TEST(EndToEnd, AKeyWaitSleepsUntilAKeyComes) {
  SKIP_WITHOUT_TMUX();
  // A busy wait wakes hundreds of times in two seconds; a wait in poll() not at all. The bound
  // leaves room for the odd wake-up of the terminal's own doing.
  constexpr long kMaxWakeUps = 6;
  auto idleWakeUps = [](pid_t pid) {
    long before = ContextSwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return ContextSwitches(pid) - before;
  };
  SimFolder f;  // a blank flash: the check fails
  TmuxSession s("sh -c 'echo $$ > tool.pid; exec ./QelBas_SPI_sim'", f.dir.Path());
  ASSERT_TRUE(s.WaitForText("XT Bus Reset (Apply new FPGA)")) << s.Text();
  pid_t pid = std::atoi(ReadFile(f.dir / "tool.pid").c_str());
  ASSERT_GT(pid, 0);
  s.SendText("m");
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk")) << s.Text();
  EXPECT_LE(idleWakeUps(pid), kMaxWakeUps) << "at the menu";
  s.SendText("c");
  ASSERT_TRUE(s.WaitForText(" Check Flash Content Failed!")) << s.Text();
  EXPECT_LE(idleWakeUps(pid), kMaxWakeUps) << "at the failure message";
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("File: QelBas_Chk.log")) << s.Text();
  s.SendKeys({"Escape"});
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk")) << s.Text();
  s.SendKeys({"Enter"});  // the Q is then no longer close behind the Esc
  s.SendText("Q");
  ASSERT_TRUE(s.WaitForExit());
}
// 80 x 24 is the default of most terminal windows, and of tmux and screen, which cannot grow: the
// screen's row 25 is cut off, nothing is drawn over row 24, and the viewers keep their key help
// and position in sight.
TEST(EndToEnd, On80x24TheViewersKeepTheirKeyHelpAndPositionInSight) {
  SKIP_WITHOUT_TMUX();
  SimFolder f;  // a blank flash: the check fails
  TmuxSession s("read go; " + f.Command(""), f.dir.Path());
  ASSERT_TRUE(s.Started());
  s.Resize(80, 24);
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("XT Bus Reset (Apply new FPGA)")) << s.Text();
  s.SendText("m");
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk")) << s.Text();
  s.SendText("c");
  ASSERT_TRUE(s.WaitForText(" Check Flash Content Failed!")) << s.Text();
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("File: QelBas_Chk.log")) << s.Text();
  ASSERT_TRUE(s.WaitForText("L:0001 P:001")) << s.Text();
  // The log's 22nd line is the window's last: the key help row below it covers nothing.
  std::vector<std::string> log;
  {
    std::istringstream in(ReadFile(f.dir / "QelBas_Chk.log"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line.erase(line.find_last_not_of(' ') + 1);
      log.push_back(line);
    }
  }
  ASSERT_GT(log.size(), 23u);
  auto lines = s.Lines();
  EXPECT_THAT(lines[0], HasSubstr("File: QelBas_Chk.log"));
  EXPECT_EQ(lines[1].substr(2, log[0].size()), log[0]);
  EXPECT_EQ(lines[22].substr(2, log[21].size()), log[21]) << s.Text();
  EXPECT_EQ(lines[23].substr(0, 77),
            "   <Lf><Rg><Home><End> <Up><Dw><Pu><Pd><CtlPu><CtlPd> <ESC>      L:0001 P:001");
  s.SendKeys({"PageDown"});
  ASSERT_TRUE(s.WaitForText("L:0023 P:001")) << s.Text();
  EXPECT_EQ(s.Lines()[1].substr(2, log[22].size()), log[22]) << s.Text();
  // The window follows the terminal's height at once, with no key pressed: grown to 25 rows the
  // key help and position go back to row 25, shrunk again they come up to row 24.
  auto keyHelpOnRow = [&](size_t row) {
    return s.WaitFor([&] { return s.Lines()[row - 1].find("<ESC>") != std::string::npos; });
  };
  s.Resize(80, 25);
  ASSERT_TRUE(keyHelpOnRow(25)) << s.Text();
  s.Resize(80, 24);
  ASSERT_TRUE(keyHelpOnRow(24)) << s.Text();
  s.SendKeys({"Escape"});
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk")) << s.Text();
  s.SendKeys({"Enter"});  // the u is then no longer close behind the Esc

  // The dump viewer ends at row 23 (its prompt row) and keeps its position row at the top.
  s.SendText("u");
  ASSERT_TRUE(s.WaitForText("<C-Home><C-End>")) << s.Text();
  s.SendKeys({"Down", "PageDown", "Right"});
  ASSERT_TRUE(s.WaitForText("@ 0x000111 = 0x")) << s.Text();
  s.SendText("a");
  ASSERT_TRUE(s.WaitForText("New Address (hexa):? ")) << s.Text();
  s.SendText("7FFFFF");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("@ 0x7FFFFF = 0x")) << s.Text();
  lines = s.Lines();
  EXPECT_THAT(lines[0], HasSubstr("Dump SPI FLASH"));
  EXPECT_THAT(lines[3], HasSubstr("7FFF00"));
  EXPECT_THAT(lines[18], HasSubstr("7FFFF0"));
  EXPECT_THAT(lines[20], HasSubstr("<C-Home><C-End>"));
  s.SendText("q");
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk")) << s.Text();
  s.SendText("Q");
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 0);
}
}  // namespace
