// The line console: which lines a run with nobody watching says, once and in order, what its key
// waits get, which pauses it keeps; and whole runs on it against the emulator.
#include <gtest/gtest.h>

#include <algorithm>

#include "SimFixture.h"
#include "app/ResultLine.h"
#include "app/Unattended.h"
#include "console/Messages.h"
#include "platform/LineConsole.h"

namespace {

// The line console with its lines collected and a clock that only adds up what it was asked
// to sleep.
class CollectingLineConsole : public LineConsole {
 public:
  explicit CollectingLineConsole(Glyphs glyphs = Glyphs::kAscii)
      : LineConsole(glyphs, [this](std::string_view line) { lines.emplace_back(line); }) {}
  ~CollectingLineConsole() override { Present(); }
  std::vector<std::string> lines;
  int sleptMs = 0;

 protected:
  void Sleep(int ms) override { sleptMs += ms; }
};

class LineConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsole(&line);
    ResetConsoleToolkit();
  }
  void TearDown() override { SetConsole(nullptr); }
  CollectingLineConsole line;
};

using Lines = std::vector<std::string>;

TEST_F(LineConsoleTest, EachLineIsSaidOnceInOrderWhenItIsComplete) {
  line.PrintLn();  // nothing said yet: no blank line in front
  line.Print("Current FPGA ID: ");
  EXPECT_TRUE(line.lines.empty()) << "a line was said before it was complete";
  line.PrintLn("0xFF");
  line.PrintLn();
  line.PrintLn();
  line.Locate(6, 3);
  line.PrintLn(" Do not Power Off");
  // A line longer than the screen is said as the screen shows it: 80 columns, then the rest.
  line.PrintLn(std::string(80, 'x') + "yz");
  // The progress row: blanked and written again for each sector.
  for (const char* sector : {"000000", "010000"}) {
    ClearLine(23);
    line.PrintLn(std::string("Erase sector: ") + sector);
  }
  EXPECT_EQ(line.lines,
            (Lines{"Current FPGA ID: 0xFF", "", "   Do not Power Off", std::string(80, 'x'), "yz",
                   "Erase sector: 000000", "Erase sector: 010000"}));
}

TEST_F(LineConsoleTest, ScrolledRowsAreNeitherLostNorRepeated) {
  Lines want;
  for (int i = 1; i <= 40; ++i) {
    line.PrintLn("Data at Add " + std::to_string(i));
    want.push_back("Data at Add " + std::to_string(i));
  }
  line.PauseNoKey(10);  // a wait says what is not said yet: here nothing
  EXPECT_EQ(line.lines, want);
}

TEST_F(LineConsoleTest, TextWithoutALineEndIsSaidBeforeAWaitOrAClear) {
  line.Locate(24, 2);
  line.Print(" Check Flash Content Failed!");
  line.PollUntilKey();
  line.Locate(1, 1);
  line.Print("never ended");
  line.Cls();
  // The same message drawn and taken away twice is said twice; its row left blank is not said.
  for (int i = 0; i < 2; ++i) {
    MsgLine(kMsgShow, 24, 12, 15, "PrgSpi_WrPg time out!");
    line.PauseNoKey(10);
    MsgLine(kMsgRestore, 24, 12, 15, "");
    line.PauseNoKey(10);
  }
  EXPECT_EQ(line.lines, (Lines{"  Check Flash Content Failed!", "never ended",
                               "  PrgSpi_WrPg time out!", "  PrgSpi_WrPg time out!"}));
}

TEST_F(LineConsoleTest, NoControlByteReachesTheOutputAndTheLocaleChoosesTheGlyphs) {
  const std::string text = "\x1b[2J\xc4\x07";
  CollectingLineConsole utf8(Glyphs::kUtf8);
  for (Console* c : {static_cast<Console*>(&line), static_cast<Console*>(&utf8)}) c->PrintLn(text);
  ASSERT_EQ(line.lines.size(), 1u);
  for (char c : line.lines[0]) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
  EXPECT_EQ(line.lines[0], "<[2J-.");
  EXPECT_EQ(utf8.lines[0], "\u2190[2J\u2500\u2022");
}

TEST_F(LineConsoleTest, KeyWaitsEndAtOnceAndOnlyTheCardsWaitsAreSlept) {
  EXPECT_EQ(WaitKey(), Key::Home);
  EXPECT_EQ(line.LineInput(" Reflash - Do you want to continue [Y to continue] "), "");
  line.Pause(2000);  // time to read: skipped
  std::string key;
  MsgBox(24, 1, 15, " PrgSpi_LoadJIC: Load truncated", key, 1000);
  const int slept = line.sleptMs;
  line.CardPause(500);  // the bus reset's settle time: kept
  EXPECT_EQ(line.sleptMs - slept, 500);
  EXPECT_LT(slept, 100) << "a pause for reading was slept";
  EXPECT_EQ(line.lines.back(), "   PrgSpi_LoadJIC: Load truncated");
  // A message that waits for a key ends the run as Home there does.
  Outcome().status = kStatusFailed;
  try {
    ErrMsg("PrgSpi_Erase time out!");
    ADD_FAILURE() << "the message waited";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, kStatusFailed);
    EXPECT_EQ(end.message, "PrgSpi_Erase time out!");
  }
  Outcome().status = kStatusNoStart;
  EXPECT_EQ(line.lines.back(), "  PrgSpi_Erase time out!");
}

TEST(UnattendedTest, SelectionsThatWouldAskAPersonAreNamed) {
  struct Case {
    const char* cmdLine;
    const char* refusal;  // a part of it, or "" for none
  } cases[] = {
      {" ", ""},
      {"/C ", ""},
      {"/C /MENU ", ""},  // the check run ends the program before the menu
      {"/F /SURE /RESET ", ""},
      {"/RESET /MENU ", ""},
      {"/F ", "/F /SURE"},
      {"/F /RESET ", "/F /SURE"},
      {"/MENU ", "service menu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmdLine);
    std::string why = NeedsAPerson(c.cmdLine);
    if (*c.refusal)
      EXPECT_THAT(why, HasSubstr(c.refusal));
    else
      EXPECT_EQ(why, "");
  }
}

// Whole runs on the line console against the emulated card.
class LineRunTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    SetConsole(&line);
    PrepareImage([] {
      JicLayout layout;
      layout.dataLength = 0x10000 + 0x100;  // two sectors
      return layout;
    }());
  }
  void TearDown() override {
    SimTest::TearDown();
    SetConsole(nullptr);
  }
  // The lines said, in order, that contain any of the texts.
  Lines Said(std::initializer_list<const char*> texts) const {
    Lines out;
    for (const std::string& l : line.lines)
      if (std::any_of(texts.begin(), texts.end(),
                      [&](const char* t) { return l.find(t) != std::string::npos; }))
        out.push_back(l);
    return out;
  }
  CollectingLineConsole line;
};

TEST_F(LineRunTest, ReflashSaysItsProgressAndSleepsOnlyForTheCard) {
  MakeCard();
  ASSERT_TRUE(Run({"/F", "/SURE", "/RESET"}));
  EXPECT_EQ(endStatus, kStatusDone) << endMessage;
  EXPECT_EQ(flash, Programmed());
  EXPECT_EQ(Said({"QEL Base Reflash", "Do not Power Off", "Current FPGA ID", "Erase sector",
                  "Data FPGA", "XT Bus Reset"}),
            (Lines{"QEL Base Reflash (1.5):", " Current FPGA ID: 0xFF",
                   "   Do not Power Off -> Unit will be unusable and must be returned to factory!",
                   "Current FPGA ID: 0xFF", "Erase sector: 000000", "Erase sector: 010000",
                   "Current FPGA ID: 0xFF", "Data FPGA OK", "XT Bus Reset"}));
  // The start-up's reset line release, the reset pulse and its settle time; not the 2 s after
  // the run nor the 1 s after the check, which are there to be read.
  EXPECT_EQ(line.sleptMs, 750 + 10 + 500);
}

TEST_F(LineRunTest, FailedRunsSayTheMismatchTheNoticeAndTheLogsName) {
  sim::SimCardConfig stuck;
  stuck.stuckCells = {0x100};
  MakeCard(stuck);
  ASSERT_TRUE(Run({"/F", "/SURE", "/RESET"}));
  EXPECT_EQ(endStatus, kStatusFailed);
  EXPECT_EQ(
      Said({"Data at Add", "Data FPGA", "Content Failed", "Log of this run", "Update Failure",
            "XT Bus Reset", "File: "}),
      (Lines{Said({"Data at Add"}).at(0), "Data FPGA Error:1", "  Check Flash Content Failed!",
             "Log of this run: " + (dir / "QelBas_SPI.log"),
             "   Update Failure - Do not Reset or Switch Off Unit - Please Contact Factory"}));
  EXPECT_THAT(Said({"Data at Add"}).at(0), HasSubstr("0x000100"));
  // Nothing waits for a key here, so nothing asks for one.
  EXPECT_EQ(Said({"Press any", "press any"}), Lines{});
}

TEST_F(LineRunTest, ABusyChipEndsTheRunAtItsFirstTimeOut) {
  sim::SimCardConfig busy;
  busy.neverFinishes = true;
  MakeCard(busy);
  ASSERT_TRUE(Run({"/F", "/SURE"}));
  EXPECT_EQ(endStatus, kStatusFailed);
  EXPECT_THAT(endMessage, HasSubstr("time out!"));
  EXPECT_THAT(line.lines.back(), HasSubstr("time out!"));
}

TEST_F(LineRunTest, WithoutASwitchTheUsageScreenIsSaidAndLeft) {
  MakeCard();
  ASSERT_TRUE(Run({}));
  EXPECT_EQ(endStatus, kStatusDone);
  EXPECT_EQ(Said({"QelBas_SPI /"}),
            (Lines{" QelBas_SPI /C      -> To Check current QelBase FPGA code",
                   " QelBas_SPI /F      -> To Reflash QelBase with selected FPGA + Verify",
                   " QelBas_SPI /RESET  -> XT Bus Reset (Apply new FPGA)"}));
}

}  // namespace
