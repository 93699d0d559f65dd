// The flash dump viewer: navigation, address entry, byte write, save and load of ".BIN" files.
#include "flash/Dump.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include "SimFixture.h"
#include "board/FlashCmd.h"
#include "board/FlashParts.h"
#include "console/Text.h"
#include "flash/Report.h"

namespace {
class DumpTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    sim::SimCardConfig config;
    config.jedecId = kN25Q128.Id();  // 16 MB: the whole 8 MB view is backed by the chip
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
  Dump({Key::Right, "w", "=1f"});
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

// A load erases the sectors its bytes fall in, by all the address bits the chip takes: on the
// 16 MB chip above 8 MB, and on a 4 MB chip where the address wraps as the chip wraps it.
TEST_F(DumpTest, LoadEraseFollowsTheFullAddress) {
  TempFolder dir2;
  std::string data(0x1100, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(0xA0 ^ (i % 253));
  WriteFile("hi.bin", data);
  std::vector<uint8_t> before = flash;
  std::vector<std::string> erased;
  con.onChange = [&] {
    std::string row = con.Row(23).substr(0, 20);
    if (row.starts_with("Erase sector: ") && (erased.empty() || erased.back() != row))
      erased.push_back(row);
  };
  // From 0x8FF800 across the boundary of sectors 0x8F0000 and 0x900000.
  Dump({"l", "=hi.bin", "=8FF800"});
  EXPECT_EQ(erased, (std::vector<std::string>{"Erase sector: 8F0000", "Erase sector: 900000"}));
  for (size_t i = 0; i < data.size(); ++i)
    ASSERT_EQ(flash[0x8FF800 + i], static_cast<uint8_t>(data[i])) << i;
  EXPECT_EQ(flash[0x8FF7FF], 0xFF);
  EXPECT_EQ(flash[0x900900], 0xFF);
  // Nothing below 8 MB changed: not the image in sector 0, not 0x0F0000 or 0x100000.
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x800000, before.begin()));
  EXPECT_EQ(card->Counters().protocolErrors, 0u);

  // On a 4 MB chip 0x410000 is 0x010000, for the erase as for the program.
  sim::SimCardConfig small;
  small.jedecId = kM25P32.Id();
  MakeCard(small);
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = 0x5A;
  erased.clear();
  Dump({"l", "=hi.bin", "=410000"});
  EXPECT_EQ(erased, std::vector<std::string>{"Erase sector: 410000"});
  for (size_t i = 0; i < data.size(); ++i)
    ASSERT_EQ(flash[0x10000 + i], static_cast<uint8_t>(data[i])) << i;
  EXPECT_EQ(flash[0x10000 + data.size()], 0xFF);
  EXPECT_EQ(flash[0xFFFF], 0x5A);
  EXPECT_EQ(flash[0x20000], 0x5A);
}

// W writes only a byte given in hexadecimal; an empty answer or other text writes nothing.
TEST_F(DumpTest, WriteOnlyAHexadecimalByte) {
  struct Case {
    const char* answer;
    int written;  // -1: nothing
  } cases[] = {{"", -1},  {"   ", -1}, {"xyz", -1}, {"1fxyz", -1}, {"123", -1},
               {"G", -1}, {"0x1", -1}, {"7", 0x07}, {"a5", 0xA5},  {" E1 ", 0xE1}};
  for (auto& c : cases) {
    sim::SimCardConfig config;
    config.jedecId = kN25Q128.Id();
    MakeCard(config);  // an erased chip: every byte 0xFF
    Dump({Key::Right, "w", std::string("=") + c.answer});
    EXPECT_EQ(card->Counters().commands[0x02], c.written < 0 ? 0u : 1u) << c.answer;
    EXPECT_EQ(card->Counters().commands[0x01], c.written < 0 ? 0u : 2u) << c.answer;
    EXPECT_EQ(flash[1], c.written < 0 ? 0xFF : c.written) << c.answer;
    EXPECT_EQ(Where(), std::string("@ 0x000001 = 0x") +
                           (c.written < 0 ? "FF" : Hex(static_cast<uint32_t>(c.written), 2)))
        << c.answer;
  }
}

// A save that cannot create its file, or cannot write all of it, says so on row 24 and leaves
// no file that could pass for the range.
TEST_F(DumpTest, FailedSaveIsReported) {
  TempFolder dir2;
  std::string shown;  // row 24 as first drawn in white on light red
  con.onChange = [&] {
    if (con.At(24, 3) == Cell{'D', 15, 12} && shown.empty()) shown = con.Row(24);
  };
  Dump({"s", "=nofolder/dump", "=0", "=FF", "\r"});
  EXPECT_THAT(shown, HasSubstr(" Data not saved - No such file or directory: nofolder/dump.BIN "));
  EXPECT_FALSE(std::filesystem::exists("nofolder"));

  // A file system that takes only the first 100 bytes.
  shown.clear();
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 100;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  Dump({"s", "=full", "=0", "=FFFF", "\r"});
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_THAT(shown, HasSubstr(" Data not saved - File too large: full.BIN "));
  EXPECT_FALSE(std::filesystem::exists("full.BIN"));

  // A good save shows no message.
  shown.clear();
  Dump({"s", "=good", "=0", "=FFFF"});
  EXPECT_EQ(shown, "");
  EXPECT_EQ(std::filesystem::file_size("good.BIN"), 0x10000u);
}

// Only a plain file is saved into: a device, a FIFO (which would wait for ever), a folder or a
// link (which would write, or create, its target) is refused with a message, and nothing is
// written or removed.
TEST_F(DumpTest, SaveWritesOnlyAPlainFile) {
  TempFolder dir2;
  std::string shown;
  con.onChange = [&] {
    if (con.At(24, 3) == Cell{'D', 15, 12} && shown.empty()) shown = con.Row(24);
  };
  WriteFile("kept.txt", "kept");
  ASSERT_EQ(mkfifo("fifo.BIN", 0644), 0);
  std::filesystem::create_directory("folder.BIN");
  std::filesystem::create_symlink("missing.txt", "dangling.BIN");
  std::filesystem::create_symlink("kept.txt", "link.BIN");
  const std::pair<const char*, const char*> cases[] = {
      {"fifo", "it is a FIFO"},
      {"folder", "it is a folder"},
      {"dangling", "it is a symbolic link"},
      {"link", "it is a symbolic link"},
      {"/dev/./null", "it is a device"},  // a name with a dot keeps it: no ".BIN" is added
  };
  for (const auto& [name, what] : cases) {
    shown.clear();
    Dump({"s", std::string("=") + name, "=0", "=FF", "\r"});
    EXPECT_THAT(shown, HasSubstr(std::string(" Data not saved - ") + what + ": ")) << name;
  }
  EXPECT_FALSE(std::filesystem::exists("missing.txt"));
  EXPECT_EQ(ReadFile("kept.txt"), "kept");
  EXPECT_TRUE(std::filesystem::is_fifo("fifo.BIN"));
  EXPECT_TRUE(std::filesystem::is_directory("folder.BIN"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  // A plain file of the name is replaced by the range.
  WriteFile("old.BIN", std::string(500, 'x'));
  shown.clear();
  Dump({"s", "=old", "=0", "=F"});
  EXPECT_EQ(shown, "");
  EXPECT_EQ(std::filesystem::file_size("old.BIN"), 16u);
}

// A file the safe read refuses is named with the reason on row 24, as a save is, and nothing is
// loaded: no address is asked, no sector erased.
TEST_F(DumpTest, RefusedLoadIsNamedAndLoadsNothing) {
  TempFolder dir2;
  std::string shown;
  con.onChange = [&] {
    if (con.At(24, 3) == Cell{'D', 15, 12} && shown.empty()) shown = con.Row(24);
  };
  WriteFile("kept.BIN", std::string(16, 'k'));
  ASSERT_EQ(mkfifo("fifo.BIN", 0644), 0);
  std::filesystem::create_directory("folder.BIN");
  std::vector<std::pair<std::string, std::string>> cases = {{"fifo", "it is a FIFO"},
                                                            {"folder", "it is a folder"}};
  if (geteuid() == 0) {
    std::filesystem::create_symlink("kept.BIN", "theirs.BIN");
    ASSERT_EQ(lchown("theirs.BIN", 65534, 65534), 0);
    cases.emplace_back("theirs", "it is a symbolic link of another user");
  }
  const std::vector<uint8_t> before = flash;
  for (const auto& [name, what] : cases) {
    shown.clear();
    Dump({"l", "=" + name, "\r", "=0"});
    EXPECT_THAT(shown, HasSubstr(" Data not loaded - " + what + ": " + name + ".BIN ")) << name;
  }
  EXPECT_EQ(card->Counters().pagePrograms, 0u);
  EXPECT_TRUE(flash == before);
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
