// The flash command set against the emulated chip, and the bounds of its status polls.
#include "board/FlashCmd.h"

#include "SimFixture.h"
#include "board/Board.h"
#include "board/FlashParts.h"
#include "console/ProgramEnd.h"

namespace {
class FlashCmdTest : public SimTest {};

TEST_F(FlashCmdTest, IdentifyEachChipAndJudgeIt) {
  struct Case {
    uint32_t jedec;
    int accepted;
  } cases[] = {{kM25P32.Id(), 1}, {kN25Q128.Id(), 1}, {kW25Q32.Id(), 1},
               {0xEF4018, 0},        {0x202018, 0},         {0xC22016, 0}};
  for (auto& c : cases) {
    sim::SimCardConfig config;
    config.jedecId = c.jedec;
    MakeCard(config);
    int32_t m, t, s;
    PrgSpi_RdId(m, t, s);
    EXPECT_EQ((m << 16) | (t << 8) | s, static_cast<int32_t>(c.jedec));
    EXPECT_EQ(ValidFlashId(m, t, s), c.accepted == 1) << std::hex << c.jedec;
  }
}

TEST_F(FlashCmdTest, StatusReadWriteProgramEraseAndRead) {
  MakeCard();
  PrgSpi_WrSta(0x1C);
  EXPECT_EQ(PrgSpi_RdSta() & 0x1C, 0x1C);
  PrgSpi_WrByte(0x100, 0x12);  // protected: refused by the chip
  EXPECT_EQ(flash[0x100], 0xFF);
  PrgSpi_WrSta(0x00);
  EXPECT_EQ(PrgSpi_RdSta(), 0);

  PrgSpi_WrByte(0x100, 0x12);
  EXPECT_EQ(flash[0x100], 0x12);

  int32_t page[260];
  for (int i = 0; i < 256; ++i) page[i] = i;
  PrgSpi_WrPg(0x10200, page);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(flash[0x10200 + i], i);

  int32_t count = 64;
  int32_t buf[64];
  PrgSpi_RdData(0x10200 + 10, count, buf);
  EXPECT_EQ(count, 63);
  for (int i = 0; i < 63; ++i) ASSERT_EQ(buf[i], 10 + i);

  PrgSpi_Erase(0x1FFFF);  // erases the sector that holds the address
  EXPECT_EQ(flash[0x10200], 0xFF);
  EXPECT_EQ(flash[0x100], 0x12);
  EXPECT_EQ(card->Counters().protocolErrors, 1u);  // only the refused protected write
}

TEST_F(FlashCmdTest, PageTraceAtOneAddressOnly) {
  sim::SimCardConfig big;
  big.jedecId = kN25Q128.Id();
  MakeCard(big);
  PrgSpi_WrSta(0);
  int32_t page[260];
  for (int i = 0; i < 256; ++i) page[i] = 0xA0;
  uint64_t programsAtKey = 99;  // page programs when the trace showed
  con.onChange = [&] {
    if (programsAtKey == 99 && !con.Row(1).starts_with(" "))
      programsAtKey = card->Counters().pagePrograms;
  };
  con.AddKey("x");
  PrgSpi_WrPg(kWrPgTraceAddr, page);
  EXPECT_EQ(con.Text(1, 1, 6), "7F1000");
  EXPECT_EQ(con.Text(2, 1, 9), "A0 A0 A0 ");
  EXPECT_EQ(programsAtKey, 0u);  // nothing but the write enable before the key
  EXPECT_EQ(flash[0x7F1000], 0xA0);
  EXPECT_EQ(con.PendingScript(), 0u);

  con.Cls();
  for (int i = 0; i < 256; ++i) page[i] = 0xA0;
  PrgSpi_WrPg(0x7F1100, page);
  EXPECT_EQ(con.Row(1), std::string(80, ' '));
}

// The page program's frame on the bus: the write enable, then opcode, address and 256 bytes as
// 20 bytes and four of 60 with the flash kept selected until the last, then the status poll.
TEST_F(FlashCmdTest, PageProgramFrameOnTheBus) {
  RecordingPorts ports;
  ports.reads = {0x00, 0x00};  // the status read after the frame: ready
  SetPorts(&ports);
  int32_t page[256];
  for (int i = 0; i < 256; ++i) page[i] = 255 - i;
  PrgSpi_WrPg(0x123456, page);

  using A = RecordingPorts::Access;
  std::vector<A> expected;
  auto transaction = [&](std::vector<int> bytes, bool keep) {
    expected.insert(expected.end(), {{'W', 0x351, 0x15}, {'W', 0x350, 0xA5}, {'W', 0x351, 0x14}});
    for (int b : bytes) expected.push_back({'W', 0x350, b});
    expected.push_back({'W', 0x351, 0x14});
    if (!keep) expected.insert(expected.end(), {{'W', 0x351, 0x15}, {'W', 0x350, 0x01}});
  };
  transaction({0x06}, false);
  std::vector<int> frame = {0x02, 0x12, 0x34, 0x56};
  for (int i = 0; i < 256; ++i) frame.push_back(255 - i);
  transaction({frame.begin(), frame.begin() + 20}, true);
  for (int k = 0; k < 4; ++k)
    transaction({frame.begin() + 20 + 60 * k, frame.begin() + 80 + 60 * k}, k < 3);
  transaction({0x05}, true);
  expected.insert(expected.end(), {{'R', 0x350, -1},
                                   {'W', 0x351, 0x15},
                                   {'R', 0x350, -1},
                                   {'W', 0x351, 0x15},
                                   {'W', 0x350, 0x01}});
  EXPECT_EQ(ports.log, expected);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(page[i], 255 - i);  // the caller's page is left as it was
}

// Answers status reads with the busy bit set for the first `busyReads` reads.
class BusyStatus : public Ports {
 public:
  explicit BusyStatus(int busyReads) : busyReads_(busyReads) {}
  uint8_t In(uint16_t) override {
    if (selected_ != 0x15) return 0;  // only the last byte of a read comes from the latch
    ++statusReads;
    return statusReads <= busyReads_ ? 0x01 : 0x00;
  }
  void Out(uint16_t port, uint8_t value) override {
    if (port == 0x351) selected_ = value;
  }
  int statusReads = 0;

 private:
  int busyReads_;
  uint8_t selected_ = 0;
};

TEST_F(FlashCmdTest, PollBounds) {
  struct Case {
    int busyReads;
    int limit;
    bool erase;
    int expectedReads;
    bool message;
  } cases[] = {
      {0, kPollWrSta, false, 1, false},
      {kPollWrSta, kPollWrSta, false, kPollWrSta + 1, false},  // clear on the last allowed read
      {1 << 30, kPollWrSta, false, kPollWrSta + 1, true},
      {1 << 30, kPollErase, true, kPollErase + 1, true},
  };
  for (auto& c : cases) {
    BusyStatus ports(c.busyReads);
    SetPorts(&ports);
    con.AddKey("\r");
    if (c.erase)
      PrgSpi_Erase(0);
    else
      PrgSpi_WrSta(0);
    EXPECT_EQ(ports.statusReads, c.expectedReads);
    // A message consumed the key; without one it is still queued.
    EXPECT_EQ(con.InKey().empty(), c.message);
  }
  // Home at the time-out message ends the program.
  BusyStatus ports(1 << 30);
  SetPorts(&ports);
  con.AddKey(Key::Ext(0x47));
  EXPECT_THROW(PrgSpi_WrPg(0, std::vector<int32_t>(260, 0).data()), ProgramEnd);
}

TEST_F(FlashCmdTest, TimeOutMessagesName) {
  sim::SimCardConfig config;
  config.neverFinishes = true;
  MakeCard(config);
  WatchRow(24, [](const std::string& row) { return row[2] != ' '; });
  for (int i = 0; i < 4; ++i) con.AddKey("\r");
  PrgSpi_WrByte(0, 0);  // the write enable of the next commands is refused while busy
  PrgSpi_WrSta(0);
  PrgSpi_Erase(0);
  int32_t page[260] = {};
  PrgSpi_WrPg(0, page);
  ASSERT_EQ(rowsSeen.size(), 4u);
  EXPECT_TRUE(rowsSeen[0].starts_with("  PrgSpi_WrByte time out! "));
  EXPECT_TRUE(rowsSeen[1].starts_with("  PrgSpi_WrSta time out! "));
  EXPECT_TRUE(rowsSeen[2].starts_with("  PrgSpi_Erase time out! "));
  EXPECT_TRUE(rowsSeen[3].starts_with("  PrgSpi_WrPg time out! "));
}

TEST_F(FlashCmdTest, FullChipThroughTheCommandSet) {
  MakeCard();
  PrgSpi_WrSta(0);
  int32_t page[260];
  auto value = [](int32_t a) { return (a * 7 + (a >> 8) * 13) & 0xFF; };
  for (int32_t a = 0; a < static_cast<int32_t>(flash.size()); a += 256) {
    if ((a & 0xFFFF) == 0) PrgSpi_Erase(a);
    for (int i = 0; i < 256; ++i) page[i] = value(a + i);
    PrgSpi_WrPg(a, page);
  }
  PrgSpi_WrSta(0x1C);
  int32_t buf[64];
  for (int32_t a = 0; a < static_cast<int32_t>(flash.size()); a += 62) {
    int32_t n = std::min<int32_t>(62, static_cast<int32_t>(flash.size()) - a);
    PrgSpi_RdData(a, n, buf);
    for (int i = 0; i < n; ++i) ASSERT_EQ(buf[i], value(a + i)) << a + i;
  }
  EXPECT_EQ(card->Counters().protocolErrors, 0u);
  EXPECT_EQ(card->Counters().pagePrograms, flash.size() / 256);
}

TEST_F(FlashCmdTest, FaultSettings) {
  sim::SimCardConfig absent;
  absent.absent = true;
  sim::SimCardConfig noFlash;
  noFlash.noFlash = true;
  for (auto& config : {absent, noFlash}) {
    MakeCard(config);
    int32_t m, t, s;
    PrgSpi_RdId(m, t, s);
    EXPECT_EQ(m & t & s, 0xFF);
    EXPECT_EQ(GetFpgaId(), 0xFF);
  }
  sim::SimCardConfig stuck;
  stuck.stuckCells = {0x20};
  MakeCard(stuck);
  PrgSpi_WrSta(0);
  PrgSpi_WrByte(0x20, 0x00);
  PrgSpi_WrByte(0x21, 0x00);
  EXPECT_EQ(flash[0x20], 0xFF);
  EXPECT_EQ(flash[0x21], 0x00);
}
}  // namespace
