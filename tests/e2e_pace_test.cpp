// End to end on the card's clock: the emulator paced to its modelled time, watched in a real
// terminal while the flash is busy. Every check is a condition on what the screen and the flash
// show together, never a duration.
#include <gtest/gtest.h>

#include "FieldFolder.h"
#include "PacedCard.h"
#include "TmuxSession.h"

namespace {


TEST(PacedEndToEnd, ReflashShowsTheWarningAndEachSectorWhileItIsWorkedOn) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, 0x20000 + 0x8000);  // three sectors
  f.FillFlash(kFlashSize, 0x00);
  TmuxSession s("./QelBas_SPI_sim /F /SURE", f.dir.Path(), kPaced);
  // The chip erases a sector as it starts the erase, and its line shows once the erase is over:
  // while "Erase sector: 000000" is new, sector 020000 has not been started.
  int next = -2;
  ASSERT_TRUE(s.WaitFor(
      [&] {
        std::string text = s.Text();
        if (text.find("Erase sector: 000000") == std::string::npos) return false;
        next = f.FlashByte(0x20000);
        EXPECT_THAT(text, HasSubstr(" Do not Power Off ->")) << text;
        return true;
      },
      kLong))
      << s.Text();
  EXPECT_EQ(next, 0x00) << "sector 020000 was erased before 000000 was shown";
  ASSERT_TRUE(s.WaitForText("Erase sector: 010000", kLong)) << s.Text();
  ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
  EXPECT_EQ(f.FlashByte(0x30000), 0x00);  // beyond the image: left as it was
}

TEST(PacedEndToEnd, CheckShowsAMismatchWhileTheFlashIsStillRead) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, 0x100000);
  {
    TmuxSession program("./QelBas_SPI_sim /F /SURE", f.dir.Path());
    ASSERT_TRUE(program.WaitForExit(kLong)) << program.Text();
  }
  f.SetFlashByte(0x1000, static_cast<uint8_t>(~f.FlashByte(0x1000)));
  f.SetFlashByte(0xF0000, static_cast<uint8_t>(~f.FlashByte(0xF0000)));
  TmuxSession s("./QelBas_SPI_sim /C", f.dir.Path(), {{"QELBAS_SIM_PACE", "1"}});
  bool laterShown = true;
  ASSERT_TRUE(s.WaitFor(
      [&] {
        std::string text = s.Text();
        if (text.find("Data at Add 0x001000:") == std::string::npos) return false;
        laterShown = text.find("Data at Add 0x0F0000:") != std::string::npos;
        return true;
      },
      kLong))
      << s.Text();
  EXPECT_FALSE(laterShown) << "the first mismatch showed only after the whole read";
  ASSERT_TRUE(s.WaitForText("Data at Add 0x0F0000:", kLong)) << s.Text();
  ASSERT_TRUE(s.WaitForText(" Check Flash Content Failed!", kLong)) << s.Text();
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("File: QelBas_SPI.log")) << s.Text();
  s.SendKeys({"Escape"});
  ASSERT_TRUE(s.WaitForExit(kLong));
}

TEST(PacedEndToEnd, SelfTestShowsTheSectorItTests) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, 0x1000);
  f.FillFlash(kFlashSize, 0x00);
  TmuxSession s("./QelBas_SPI_sim /MENU", f.dir.Path(), kPaced);
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk", kLong)) << s.Text();
  s.SendText("1");
  // Row 4 lists the sectors as they are tested: when a sector's number shows, its last page
  // does not hold written data yet (it is still the fill or erased).
  auto lastPageUntouched = [&](size_t sector) {
    for (size_t a = sector * 0x10000 + 0xFF00; a < (sector + 1) * 0x10000; ++a) {
      int b = f.FlashByte(a);
      if (b != 0x00 && b != 0xFF) return false;
    }
    return true;
  };
  for (std::string shown : {" 0", " 0 1"}) {
    bool untouched = false;
    const size_t sector = shown.size() / 2 - 1;
    ASSERT_TRUE(s.WaitFor(
        [&] {
          std::string row = s.Lines()[3];
          row.erase(row.find_last_not_of(' ') + 1);
          if (row != shown) return false;
          untouched = lastPageUntouched(sector);
          return true;
        },
        kLong))
        << s.Text();
    EXPECT_TRUE(untouched) << "sector " << sector << " was written before it was shown";
  }
  s.SendText("x");  // ends the test after the sector in hand, back to the menu
  ASSERT_TRUE(s.WaitFor(
      [&] {
        std::string text = s.Text();
        return text.find("<B> Prg + Chk") != std::string::npos &&
               text.find("Write sector:") == std::string::npos;
      },
      kLong))
      << s.Text();
  s.SendText("q");
  ASSERT_TRUE(s.WaitForExit(kLong));
}

}  // namespace
