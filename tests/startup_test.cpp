// Start-up and dispatch: which switches select which path, the usage screen, the early ends.
#include "SimFixture.h"
#include "app/ProgramState.h"
#include "app/ResultLine.h"
#include "app/Switches.h"
#include "board/Board.h"
#include "image/Config.h"
#include "image/Jic.h"

namespace {
class StartupTest : public SimTest {
 protected:
  // Which path ran: the unattended runs leave their log's command line, the usage screen and the
  // menu show their own screens at their key waits.
  std::string PathOf(const std::vector<std::string>& args) {
    std::filesystem::remove(dir / "QelBas_SPI.log");
    con.screensAtKeys.clear();
    MakeCard();
    con.AddKeys({"x", "\r", "\x1b", "\r", "q"});
    Run(args);
    while (!con.InKey().empty()) {
    }
    std::string log = Log("QelBas_SPI.log");
    if (log.starts_with("Command: "))
      return log.find("User Abort") != std::string::npos ? "F" : "C";  // a reflash prompts
    if (con.screensAtKeys.empty()) return "none";
    const std::string& first = con.screensAtKeys.front();
    if (first.find(" <B> Prg + Chk") != std::string::npos) return "menu";
    if (first.find(" QelBas_SPI /RESET  -> XT Bus Reset") != std::string::npos) return "usage";
    return "other";
  }
};

TEST_F(StartupTest, SwitchDispatch) {
  PrepareImage();
  struct Case {
    std::vector<std::string> args;
    const char* path;
  } cases[] = {
      {{}, "usage"},         {{"/c"}, "C"},       {{"/X", "/C"}, "C"}, {{"/COND"}, "usage"},
      {{"/CHECK"}, "usage"}, {{"/C", "/F"}, "C"}, {{"/F", "/C"}, "C"}, {{"/C/F"}, "F"},
      {{"/MENUS"}, "menu"},  {{"/menu"}, "menu"},
  };
  for (auto& c : cases) EXPECT_EQ(PathOf(c.args), c.path) << ::testing::PrintToString(c.args);
}

TEST_F(StartupTest, ResetSwitchPulsesAndEnds) {
  PrepareImage();
  MakeCard();
  Preprogram();  // programmed after power-up: only a reset pulse loads the design
  ASSERT_EQ(card->FpgaId(), 0xFF);
  EXPECT_TRUE(Run({"/RESETX", "/MENU"}));
  EXPECT_EQ(card->FpgaId(), 0x3A);
  EXPECT_TRUE(con.screensAtKeys.empty());  // the menu does not open after the reset
}

TEST_F(StartupTest, UsageScreenLayoutAndKeys) {
  PrepareImage();
  MakeCard();
  con.AddKey("m", 1000);  // after the start-up wait
  con.AddKey("Q");
  EXPECT_TRUE(Run({}));
  ASSERT_EQ(con.screensAtKeys.size(), 2u);
  std::string usage = con.screensAtKeys[0];
  std::string expected =
      "QEL Base Reflash (1.5):\n"
      "------------------------\n"
      "\n"
      "   In case of bad use of this Software, or in case of Power Supply Failure\n"
      "   during update, the unit will be unusable and must be returned to factory!\n"
      "\n"
      "\n"
      " Qel Base Board\n"
      "\n"
      " Current FPGA ID: 0xFF\n"
      "\n"
      " FPGA Path for Update........: EXE Path\n"
      " FPGA Filename for Update....: Base_3A.jic\n"
      " FPGA File Date and Time.....: " +
      FpgaFileDate +
      "\n"
      "\n"
      "\n"
      " QelBas_SPI /C      -> To Check current QelBase FPGA code\n"
      " QelBas_SPI /F      -> To Reflash QelBase with selected FPGA + Verify\n"
      " QelBas_SPI /RESET  -> XT Bus Reset (Apply new FPGA)\n"
      "\n\n\n\n\n\n";
  EXPECT_EQ(usage, expected);
  EXPECT_THAT(con.screensAtKeys[1], HasSubstr(" <B> Prg + Chk"));  // m opened the menu
  EXPECT_GE(con.SleptMs(), 750);
}

TEST_F(StartupTest, UsageScreenColours) {
  PrepareImage();
  MakeCard();
  std::vector<Cell> seen;
  con.onChange = [&] {
    if (seen.empty() && con.Row(19).starts_with(" QelBas_SPI /RESET"))
      for (auto [r, c] : {std::pair{1, 1},
                          {4, 2},
                          {4, 3},
                          {4, 77},
                          {4, 78},
                          {10, 2},
                          {10, 19},
                          {12, 32},
                          {17, 2}})
        seen.push_back(con.At(r, c));
  };
  con.AddKey("x");
  Run({});
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen[0], (Cell{'Q', 15, 0}));
  EXPECT_EQ(seen[1], (Cell{' ', 7, 0}));  // the banner starts in column 3
  EXPECT_EQ(seen[2], (Cell{' ', 15, 12}));
  EXPECT_EQ(seen[3], (Cell{' ', 15, 12}));  // 75 characters: columns 3 to 77
  EXPECT_EQ(seen[4].bg, 0);
  EXPECT_EQ(seen[5], (Cell{'C', 7, 0}));
  EXPECT_EQ(seen[6], (Cell{'0', 14, 0}));
  EXPECT_EQ(seen[7], (Cell{'E', 14, 0}));
  EXPECT_EQ(seen[8], (Cell{'Q', 7, 0}));
}

TEST_F(StartupTest, EarlyEndsOfTheStart) {
  MakeCard();
  con.AddKey("\r");
  EXPECT_TRUE(Run({"/C"}));  // no configuration
  ASSERT_EQ(con.screensAtKeys.size(), 1u);
  EXPECT_NE(con.screensAtKeys[0].find("   QelBas_SPI.cfg File not found. Fatal error!"),
            std::string::npos);

  WriteFile(dir / "QelBas_SPI.cfg", "\"\"\n\"Base_3A.jic\"\n");
  con.AddKey("\r");
  EXPECT_TRUE(Run({"/C"}));
  EXPECT_THAT(con.screensAtKeys[1],
              HasSubstr("   PrgSpi_LoadJIC: File Base_3A.jic not found. Fatal error!"));
  EXPECT_FALSE(std::filesystem::exists(dir / "QelBas_SPI.log"));
}

// The line left on the terminal: names and messages come from outside, so none of their bytes
// may reach the shell's terminal as a control sequence; a log that was not written says so. Both
// designs are labelled: the card's as it last reported it (0xFF for a blank flash), the image's.
TEST(ResultLineTest, WordingFieldsAndPlainBytes) {
  RbfID = 0x3A;
  ImageSha256 = "0123456789abcdef";
  struct Case {
    RunOutcome outcome;
    int32_t cardDesign;  // -1: not read
    int status;
    std::string message;
    const char* want;
  } cases[] = {
      {{"/C", "", "", false, false},
       0x12,
       2,
       " Fatal error! Image folder not found: \x1b]0;x\x07\x9b"
       "2J",
       "QelBas_SPI /C: Fatal error! Image folder not found: ?]0;x??2J\n"},
      {{"", "", "", false, false}, -1, 2, "", "QelBas_SPI: could not start\n"},
      {{"/C", "flash check", "QelBas_Never.log", true, false},
       0xFF,
       1,
       "PrgSpi_WrPg time out!",
       "QelBas_SPI /C: ended at the message \"PrgSpi_WrPg time out!\", fail, card design 0xFF, "
       "image design 0x3A, image sha256 0123456789ab, log QelBas_Never.log (not written)\n"},
      {{"/C /MENU", "service menu left", "", false, false},
       0x12,
       0,
       "",
       "QelBas_SPI /C /MENU: service menu left, done, card design 0x12, image design 0x3A, image "
       "sha256 0123456789ab; no menu: /MENU acts only without /C, /F and /RESET\n"},
      {{"/RESET", "XT bus reset", "", false, false},
       -1,
       0,
       "",
       "QelBas_SPI /RESET: XT bus reset, done, card design not read, image design 0x3A, image "
       "sha256 0123456789ab\n"},
  };
  for (const Case& c : cases) {
    Outcome() = c.outcome;
    LastFpgaId = c.cardDesign;
    EXPECT_EQ(ResultText(ProgramEnd(c.status, c.message)), c.want);
  }
  Outcome() = RunOutcome{};
  LastFpgaId = -1;
  ImageSha256.clear();
  EXPECT_EQ(CommandSwitches(" /C/F /COND /SUREX /RESET "), "/F /COND /SURE /RESET");
}

// A switch that the dispatch passes over is named on the result line with the rule that passed
// it over; the status stays that of the job that ran.
TEST_F(StartupTest, TheResultLineSaysWhatWasNotDone) {
  PrepareImage();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* notes;  // what follows the log's name on the line
  } cases[] = {
      {{"/C", "/RESET"}, 0, "; no bus reset: /RESET acts only after /F or alone\n"},
      {{"/C", "/F", "/SURE", "/RESET"},
       0,
       "; no reflash: /F acts only without /C; no bus reset: /RESET acts only after /F or alone; "
       "/SURE not used: it acts only with /F\n"},
      {{"/F", "/SURE", "/RESET", "/MENU"},
       0,
       "; no menu: /MENU acts only without /C, /F and /RESET\n"},
      {{"/F", "/RESET", "/COND"}, 1, "; no bus reset: /RESET acts only after a passed /F\n"},
      {{"/F", "/SURE", "/RESET"}, 0, "\n"},
      {{"/C"}, 0, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    MakeCard();
    Preprogram();
    con.ClearScript();
    con.AddKeys({"n", "\r"});  // declines a reflash that asks
    ASSERT_TRUE(Run(c.args));
    EXPECT_EQ(endStatus, c.status);
    const std::string result = ResultText(ProgramEnd(endStatus, endMessage));
    const size_t log = result.find("log QelBas_SPI.log");
    ASSERT_NE(log, std::string::npos) << result;
    EXPECT_EQ(result.substr(log + 18), c.notes) << result;
  }
}
}  // namespace

// A word that holds no switch is named, as typed, on the result line; switches are still found
// as text anywhere in the line, so a word that holds one is understood, and the run goes on.
TEST_F(StartupTest, WordsThatAreNoSwitchAreNamedAndTheRunGoesOn) {
  PrepareImage();
  struct Case {
    std::vector<std::string> args;
    const char* command;  // the switches the line lists
    const char* done;     // what the run did
    std::vector<std::string> named;
  } cases[] = {
      {{"/F", "/SURE", "/RSET"}, "/F /SURE", "flash programmed and verified", {"/RSET"}},
      {{"/c", "--help", "/SRUE"}, "/C", "flash verified", {"--help", "/SRUE"}},
      {{"x/c", "/condx", ""}, "/C /COND", "flash verified", {}},
      {{"/C/X", "/C"}, "/C", "flash verified", {"/C/X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    MakeCard();
    Preprogram();
    con.ClearScript();
    ASSERT_TRUE(Run(c.args));
    EXPECT_EQ(Outcome().command, c.command);
    EXPECT_EQ(Outcome().done, c.done);
    EXPECT_EQ(Outcome().notUnderstood, c.named);
    const std::string result = ResultText(ProgramEnd(endStatus, endMessage));
    std::string note;
    for (const std::string& word : c.named)
      note += (note.empty() ? "; not understood: " : " ") + word;
    EXPECT_TRUE(result.ends_with("QelBas_SPI.log" + note + "\n")) << result;
  }
}
