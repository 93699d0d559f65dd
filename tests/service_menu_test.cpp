// The service menu, its commands, the self-test and the flash dump viewer on the emulated card.
#include <regex>
#include <set>

#include "SimFixture.h"
#include "app/ServiceMenu.h"
#include "board/FlashCmd.h"
#include "board/FlashParts.h"
#include "flash/Dump.h"
#include "flash/SelfTest.h"

namespace {
constexpr double kLater = 100'000;  // ms: keys that must wait until the command has finished

class MenuTest : public SimTest {
 protected:
  // Runs the menu through the program entry. The keys come one at a time, each well after the
  // command before it has finished (a key that came early would abort a self-test); Q ends.
  void Menu(std::vector<std::string> keys) {
    double at = con.NowMs();
    for (auto& k : keys) {
      con.AddKey(k, at);
      at += kLater;
    }
    con.AddKey("Q", at);
    EXPECT_TRUE(Run({"/MENU"}));
  }
  int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

TEST_F(MenuTest, ScreenLayout) {
  PrepareImage();
  sim::SimCardConfig config;
  config.fpgaIdOverride = 0x05;
  MakeCard(config);
  std::vector<Cell> cells;
  con.onChange = [&] {
    if (cells.empty() && con.Text(5, 48, 4) == "0x05")
      for (auto [r, c] : {std::pair{1, 41}, {5, 48}, {22, 3}, {8, 2}})
        cells.push_back(con.At(r, c));
  };
  Menu({});
  std::string screen = con.screensAtKeys.at(0);
  EXPECT_EQ(screen,
            "QEL Base Reflash (1.5)            Path: EXE Path\n"
            "-----------------------           File: Base_3A.jic\n"
            "                                  Date: " +
                FpgaFileDate +
                "\n"
                " <C> Check SPI Flash\n"
                " <L> Load SPI Flash               Current RBF: 0x05\n"
                "\n\n"
                " <R> XT bus Reset                 <1> SPI 1MB Flash test\n"
                " <U> SPI dump 24bit               <4> SPI 4MB Flash test\n"
                " <P> GP Debug                     <8> SPI 8MB Flash test\n"
                " <Q> Quit                         <F> SPI 4MB Fast  test\n"
                "\n\n"
                " <A> SPI Fast test + Prg + Chk + XT Bus reset\n"
                " <B> Prg + Chk\n"
                "\n\n\n\n\n\n"
                "   In case of bad use of this Software, or in case of Power Supply Failure\n"
                "   during update, the unit will be unusable and must be returned to factory!\n"
                "\n\n");
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0], (Cell{'E', 14, 0}));
  EXPECT_EQ(cells[1], (Cell{'0', 14, 0}));
  EXPECT_EQ(cells[2], (Cell{' ', 15, 12}));
  EXPECT_EQ(cells[3], (Cell{'<', 7, 0}));
}

TEST_F(MenuTest, LowerCaseKeysWorkAndOtherKeysOnlyRedraw) {
  PrepareImage();
  MakeCard();
  WatchTexts({"Reset XT Bus", "Loop Read SPI ID"});
  Menu({Key::Ext(0x1E), Key::F[1], "z", "r", "p", "k", "b"});
  EXPECT_TRUE(textsSeen.count("Reset XT Bus"));
  EXPECT_TRUE(textsSeen.count("Loop Read SPI ID"));
  EXPECT_GT(card->Counters().commands[0x9F], 1000u);  // the loop ran until the key
  EXPECT_THAT(Log("QelBas_All.log"), HasSubstr("  Data FPGA OK"));
  EXPECT_EQ(Count(con.screensAtKeys[3], " <B> Prg + Chk"), 1);  // z: nothing but a redraw
}

TEST_F(MenuTest, CombinedRunCleanAndWithStuckCell) {
  PrepareImage();
  MakeCard();
  Menu({"a"});
  // The image is back; the other tested sectors keep the test's random data.
  auto want = Programmed();
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0x10000, flash.begin()));
  EXPECT_FALSE(std::all_of(flash.begin() + 31 * 0x10000, flash.begin() + 32 * 0x10000,
                           [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(card->FpgaId(), 0x3A);  // the closing reset loaded the design
  std::string log = Log("QelBas_All.log");
  EXPECT_THAT(log, HasSubstr("  Data FPGA OK"));
  EXPECT_THAT(log, Not(HasSubstr("> ")));
  EXPECT_FALSE(SawScreen("File: QelBas_All.log"));

  sim::SimCardConfig config;
  config.stuckCells = {0x10};
  MakeCard(config);
  std::string failScreen;
  con.onChange = [&] {
    if (failScreen.empty() &&
        con.Dump().find("Skip XT Bus Reset due to Update Failure") != std::string::npos)
      failScreen = con.Dump();
  };
  Menu({"A", "\r", Key::Esc, "\r"});
  EXPECT_FALSE(failScreen.empty());
  EXPECT_EQ(card->FpgaId(), 0xFF);  // no reset after a failure
  EXPECT_TRUE(SawScreen("File: QelBas_All.log"));
  EXPECT_TRUE(SawScreen(" Update Failure - Do not Reset"));
}

TEST_F(MenuTest, CheckFailureShowsLogOnlyLoadFailureAlsoTheNotice) {
  PrepareImage();
  MakeCard();
  // The notice's colours stay in force: the next pass draws the menu white on red.
  Menu({"c", "\r", Key::Esc});
  EXPECT_TRUE(SawScreen("File: QelBas_Chk.log"));
  EXPECT_FALSE(SawScreen("Update Failure"));
  EXPECT_THAT(Log("QelBas_Chk.log"), HasSubstr("> Data FPGA Error:"));

  sim::SimCardConfig config;
  config.jedecId = 0xEF4018;
  MakeCard(config);
  std::vector<Cell> nextPass;
  con.onChange = [&] {
    if (con.Row(15).starts_with(" <B> Prg + Chk")) nextPass.push_back(con.At(15, 2));
  };
  Menu({"l", "k", Key::Esc, "k", "z"});
  EXPECT_TRUE(SawScreen("File: QelBas_Prg.log"));
  EXPECT_TRUE(SawScreen(" Update Failure - Do not Reset"));
  // The pass after the notice is white on red, the one after that grey on black again.
  auto red = std::find(nextPass.begin(), nextPass.end(), Cell{'<', 15, 12});
  ASSERT_NE(red, nextPass.end());
  EXPECT_NE(std::find(red, nextPass.end(), Cell{'<', 7, 0}), nextPass.end());
  EXPECT_EQ(Log("QelBas_Prg.log").find("> No Valid Flash detected Mfr.Typ.Cap: EF.40.18"),
            Log("QelBas_Prg.log").find("> "));
}

TEST_F(MenuTest, CleanSelfTestLeavesAnEmptyReportAndShowsNothing) {
  PrepareImage();
  MakeCard();
  Menu({"f"});
  EXPECT_EQ(Log("QelBas_Tst.txt"), "");
  EXPECT_FALSE(SawScreen("File: QelBas_Tst.txt"));
  EXPECT_EQ(card->Counters().sectorErases, 4u);
  EXPECT_EQ(card->StatusRegister() & 0x1C, 0x1C);
  std::string screen = con.screensAtKeys.back();
  EXPECT_THAT(screen, Not(HasSubstr("Test 8MB SPI FLASH: Chk4096KB  (64K page tested at100%) - "
                                    "Check Only 4 Pages")));  // the menu is back
}

TEST_F(MenuTest, SelfTestWithAStuckCellInSector31) {
  PrepareImage();
  sim::SimCardConfig config;
  for (uint32_t a = 0; a < 8; ++a) config.stuckCells.push_back(31 * 65536 + 0x1230 + a);
  MakeCard(config);
  std::string atFailure;
  std::vector<Cell> numbers;
  // The virtual time when the test began (its header shows) and when the write pass ended (its
  // seconds show).
  double startMs = -1, writtenMs = -1;
  con.onChange = [&] {
    if (startMs < 0 && con.Row(1).starts_with("Test 8MB")) startMs = con.NowMs();
    if (startMs >= 0 && writtenMs < 0 && con.Dump().find(" seconds") != std::string::npos)
      writtenMs = con.NowMs();
    if (atFailure.empty() && con.Row(24).find("Flash Random Test Failed!") != std::string::npos) {
      atFailure = con.Dump();
      int row = 0;
      for (int r = 1; r <= 25; ++r)
        if (con.Row(r).starts_with("Verify sector:")) row = r + 1;
      for (int c = 1; c <= 12; ++c) numbers.push_back(con.At(row, c));
    }
  };
  Menu({"F", "\r", Key::Esc});
  ASSERT_FALSE(atFailure.empty());
  EXPECT_THAT(atFailure,
              HasSubstr("Test 8MB SPI FLASH: Chk4096KB  (64K page tested at100%) - Check Only 4 "
                        "Pages\n\nWrite sector:\n 0 31 32 63\n"));
  EXPECT_THAT(atFailure, HasSubstr("\nVerify sector:\n 0 31 32 63\n"));
  // The write pass ends with the whole seconds since the test began, by the console's clock
  // (which the card's modelled erase and write times advance here).
  std::smatch took;
  ASSERT_TRUE(
      std::regex_search(atFailure, took, std::regex("Write sector:\n.*\n\n (\\d+) seconds\n")));
  EXPECT_EQ(std::stoi(took[1]), static_cast<int>((writtenMs - startMs) / 1000))
      << writtenMs - startMs << " ms";
  // " 0 31 32 63": only sector 31 is in colour 12.
  EXPECT_EQ(numbers[1].fg, 7);
  EXPECT_EQ(numbers[3].fg, 12);
  EXPECT_EQ(numbers[4].fg, 12);
  EXPECT_EQ(numbers[6].fg, 7);
  std::string log = Log("QelBas_Tst.txt");
  std::regex line("> 1F123[0-7]: FF - [0-9A-F]{2}\r\n");
  int lines = static_cast<int>(
      std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
  EXPECT_GE(lines, 6);
  EXPECT_EQ(static_cast<size_t>(lines) * 19, log.size());
  EXPECT_TRUE(SawScreen("File: QelBas_Tst.txt"));
}

TEST_F(MenuTest, EightMegabyteTestOnA16MegabyteChip) {
  PrepareImage();
  sim::SimCardConfig config;
  config.jedecId = kN25Q128.Id();
  MakeCard(config);
  Menu({"8"});
  EXPECT_EQ(card->Counters().sectorErases, 128u);
  EXPECT_EQ(card->Counters().pagePrograms, 256u);
  EXPECT_EQ(Log("QelBas_Tst.txt"), "");
  EXPECT_TRUE(std::all_of(flash.begin() + 0x200, flash.begin() + 0x10000,
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(MenuTest, KeyAbortsTheSelfTestAtOnce) {
  PrepareImage();
  MakeCard();
  // A key that arrives while the second sector is written.
  con.AddKey("4");
  con.AddKey("x", 800);
  Menu({});
  EXPECT_EQ(card->Counters().sectorErases, 2u);
  EXPECT_FALSE(SawScreen(" seconds"));
  EXPECT_EQ(card->StatusRegister() & 0x1C, 0x1C);  // the abort sets the protection again
}

// The self-test's generator is repeatable from its seed and differs between seeds.
TEST(SelfTestRandom, RepeatableAndSeeded) {
  TestRandom a(1234), b(1234), c(1235);
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    double x = a.Next();
    EXPECT_EQ(x, b.Next());
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
    differs |= x != c.Next();
  }
  EXPECT_TRUE(differs);
}
}  // namespace
