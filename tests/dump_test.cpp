// The flash dump viewer: navigation, address entry, byte write, save and load of ".BIN" files.
#include "flash/Dump.h"

#include "SimFixture.h"
#include "board/FlashCmd.h"

namespace {
class DumpTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    sim::SimCardConfig config;
    config.jedecId = 0x20BA18;  // 16 MB: the whole 8 MB view is backed by the chip
    MakeCard(config);
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i ^ (i >> 8));
  }
  // Runs the viewer with the keys, then Q. A key written "=text" types the line text and Enter.
  void Dump(std::vector<std::string> keys) {
    con.screensAtKeys.clear();
    for (auto& k : keys) {
      if (k.starts_with("="))
        con.Type(k.substr(1));
      else
        con.AddKey(k);
    }
    con.AddKey("q");
    DumpFlash();
  }
  // The address display at row 1, column 60, as seen at the last key.
  std::string Where() const { return con.screensAtKeys.back().substr(59, 17); }
  std::string FirstRow() const {
    size_t row4 = 0;
    for (int i = 0; i < 3; ++i) row4 = con.screensAtKeys.back().find('\n', row4) + 1;
    return con.screensAtKeys.back().substr(row4, 6);
  }
};

TEST_F(DumpTest, ViewLayout) {
  Dump({});
  const std::string& s = con.screensAtKeys.back();
  EXPECT_TRUE(
      s.starts_with("Dump SPI FLASH   Man:20 Type:BA Size:18    Status Reg:00   @ 0x000000 = 0x00\n"
                    "\n"
                    "         00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
                    "000000   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"))
      << s;
  EXPECT_THAT(s, HasSubstr("\n0000F0   F0 F1"));
  EXPECT_THAT(s, HasSubstr("\n\n<C-Home><C-End> <C-PU><C-PD> <PgUp><PgDn> <Up><Dn> <A> <S><L> "
                           "<Home><End>\n"));
  EXPECT_EQ(con.At(4, 10), (Cell{'0', 14, 0}));  // the cursor byte in yellow
  EXPECT_EQ(con.At(4, 13), (Cell{'0', 7, 0}));
}

TEST_F(DumpTest, NavigationLimitsAndWraps) {
  struct Case {
    std::vector<std::string> keys;
    const char* where;
  } cases[] = {
      {{Key::PgUp, Key::CtrlPgUp, Key::Ext(0x77)}, "@ 0x000000 = 0x00"},
      {{Key::End, Key::Ext(0x75)}, "@ 0x7FFF00 = 0xFF"},
      {{Key::End, Key::Home}, "@ 0x000000 = 0x00"},
      {{Key::Left}, "@ 0x0000FF = 0xFF"},
      {{Key::Up, Key::Right}, "@ 0x0000F1 = 0xF1"},
      {{Key::Up, Key::Ext(0x4F), Key::Down}, "@ 0x7F0010 = 0x10"},
      {{Key::PgDn, Key::Ext(0x76), Key::Ext(0x74)}, "@ 0x001100 = 0x11"},  // Ctrl+Right is nothing
      {{Key::Ext(0x75), Key::Ext(0x77), Key::Ext(0x56)}, "@ 0x001000 = 0x10"},
  };
  for (auto& c : cases) {
    Dump(c.keys);
    EXPECT_EQ(Where(), c.where) << ::testing::PrintToString(c.keys);
  }
  // Right from the last byte of the page wraps to its first byte.
  std::vector<std::string> keys{Key::Left, Key::Right};
  Dump(keys);
  EXPECT_EQ(Where(), "@ 0x000000 = 0x00");
}

TEST_F(DumpTest, GoToAddress) {
  Dump({"a", "=1234"});
  EXPECT_EQ(Where(), "@ 0x001234 = 0x26");
  EXPECT_EQ(FirstRow(), "001200");
  Dump({"A", "=7FFFFF"});
  EXPECT_EQ(Where(), "@ 0x7FFFFF = 0x00");
  EXPECT_EQ(FirstRow(), "7FFF00");
}

TEST_F(DumpTest, WriteOneByteWithoutErase) {
  Dump({Key::Right, "w", "=1fxyz"});
  EXPECT_EQ(flash[1], 0x01 & 0x1F);  // programming only clears bits
  EXPECT_EQ(Where(), "@ 0x000001 = 0x01");
  EXPECT_EQ(card->StatusRegister() & 0x1C, 0x1C);
}

TEST_F(DumpTest, SaveRanges) {
  TempFolder dir2;
  Dump({"s", "=dump", "=0", "=0"});
  EXPECT_EQ(ReadFile("dump.BIN"), std::string(1, '\0'));

  WriteFile("DUMP.bin", "old content that is longer");
  uint64_t readsBefore = card->Counters().commands[0x03];
  Dump({"S", "=dump.bin", "=10", "=4F"});
  std::string saved = ReadFile("DUMP.bin");  // the existing file under another case is replaced
  ASSERT_EQ(saved.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(static_cast<uint8_t>(saved[i]), flash[0x10 + i]);
  // Two chunks, plus the 16 rows of each view: the one before S and the one after it.
  EXPECT_EQ(card->Counters().commands[0x03] - readsBefore, 2u + 32u);

  Dump({"s", "="});  // an empty name cancels
  EXPECT_FALSE(std::filesystem::exists("empty.BIN"));
}

TEST_F(DumpTest, LoadFiles) {
  TempFolder dir2;
  std::string bytes(300, '\0');
  for (int i = 0; i < 300; ++i) bytes[i] = static_cast<char>(i * 3);
  WriteFile("f300.BIN", bytes);
  WatchRow(23, StartingWith("Erase sector: "), 20);
  Dump({"l", "=f300", "=10000"});
  EXPECT_EQ(rowsSeen, std::vector<std::string>{"Erase sector: 010000"});
  for (int i = 0; i < 300; ++i) ASSERT_EQ(flash[0x10000 + i], static_cast<uint8_t>(i * 3));
  for (int i = 300; i < 0x10000; ++i) ASSERT_EQ(flash[0x10000 + i], 0xFF);  // erased whole
  EXPECT_EQ(card->Counters().pagePrograms, 2u);

  // Spanning two sectors, from an address that is not a page start: every byte lands at
  // start + k, and each sector is erased once before its first page.
  std::string big(60000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  WriteFile("big.dat", big);
  rowsSeen.clear();
  Dump({"L", "=big.dat", "=1F080"});
  EXPECT_EQ(rowsSeen, (std::vector<std::string>{"Erase sector: 010000", "Erase sector: 020000"}));
  for (size_t i = 0; i < big.size(); ++i)
    ASSERT_EQ(flash[0x1F080 + i], static_cast<uint8_t>(i % 251)) << i;
  EXPECT_EQ(flash[0x1F07F], 0xFF);
  EXPECT_EQ(card->StatusRegister() & 0x1C, 0x1C);
  EXPECT_EQ(card->Counters().protocolErrors, 0u);

  // A missing file and an empty start address write nothing.
  uint64_t programs = card->Counters().pagePrograms;
  Dump({"l", "=missing"});
  Dump({"l", "=f300", "="});
  EXPECT_EQ(card->Counters().pagePrograms, programs);
}

TEST_F(DumpTest, HexToIntRules) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"  1f", 0x1F},      {"1G", 0x10},   {"12345678", 0x12345678},
               {"FFFFFFFF", -1},    {"1F ", 0x1F0}, {"80000000", INT32_MIN},
               {"abcdef", 0xABCDEF}};
  for (auto& c : cases) EXPECT_EQ(HexToInt(c.text), c.value) << c.text;
  for (const char* bad : {"", "   ", "123456789"}) {
    con.Cls();
    EXPECT_THROW(HexToInt(bad), ProgramEnd) << bad;
    EXPECT_EQ(con.Text(1, 1, 21), "Too long hexa string!");
  }
}

TEST_F(DumpTest, BadAddressEndsTheProgram) {
  con.AddKey("a");
  con.Type("");
  EXPECT_THROW(DumpFlash(), ProgramEnd);
}
}  // namespace
