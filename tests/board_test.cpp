// Port access sequences of the SPI transaction, the identifier read and the bus reset.
#include "board/Board.h"

#include "TestSupport.h"

namespace {
using A = RecordingPorts::Access;

// Notes the virtual time of every write.
class TimedPorts : public RecordingPorts {
 public:
  explicit TimedPorts(const VirtualConsole& con) : con_(con) {}
  void Out(uint16_t port, uint8_t value) override {
    at.push_back(con_.NowMs());
    RecordingPorts::Out(port, value);
  }
  std::vector<double> at;

 private:
  const VirtualConsole& con_;
};

class BoardTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    SetPorts(&ports);
  }
  RecordingPorts ports;
};

TEST_F(BoardTest, StatusReadFollowsTheWorkedExample) {
  ports.reads = {0x11, 0x5A};
  int32_t buf[4] = {0x05};
  int32_t w = 1, r = 1;
  PrgSpi_Xfer(w, r, kSpiEndFrame, buf);
  std::vector<A> expected = {{'W', 0x351, 0x15}, {'W', 0x350, 0xA5}, {'W', 0x351, 0x14},
                             {'W', 0x350, 0x05}, {'W', 0x351, 0x14}, {'R', 0x350, -1},
                             {'W', 0x351, 0x15}, {'R', 0x350, -1},   {'W', 0x351, 0x15},
                             {'W', 0x350, 0x01}};
  EXPECT_EQ(ports.log, expected);
  EXPECT_EQ(buf[0], 0x5A);  // the first read is discarded
}

TEST_F(BoardTest, CountsAreClampedAndWrittenBack) {
  std::vector<int32_t> buf(64, 0x33);
  int32_t w = 61, r = 64;
  PrgSpi_Xfer(w, r, kSpiEndFrame, buf.data());
  EXPECT_EQ(w, 60);
  EXPECT_EQ(r, 63);
  int writes = 0, reads = 0;
  for (auto& a : ports.log) {
    if (a.dir == 'W' && a.port == 0x350 && a.value == 0x33) ++writes;
    if (a.dir == 'R') ++reads;
  }
  EXPECT_EQ(writes, 60);
  EXPECT_EQ(reads, 64);  // one discarded read, then 63 into the buffer
}

TEST_F(BoardTest, ReadCountEdgeCases) {
  struct Case {
    int32_t w, r, keep;
    std::vector<A> expected;
  } cases[] = {
      // Nothing read: not even the discarded read; the frame stays open with keep set.
      {1,
       0,
       kSpiKeepSelected,
       {{'W', 0x351, 0x15},
        {'W', 0x350, 0xA5},
        {'W', 0x351, 0x14},
        {'W', 0x350, 0x06},
        {'W', 0x351, 0x14}}},
      // Only reads: the data register is selected twice before them.
      {0,
       2,
       kSpiKeepSelected,
       {{'W', 0x351, 0x15},
        {'W', 0x350, 0xA5},
        {'W', 0x351, 0x14},
        {'W', 0x351, 0x14},
        {'R', 0x350, -1},
        {'R', 0x350, -1},
        {'W', 0x351, 0x15},
        {'R', 0x350, -1}}},
  };
  for (auto& c : cases) {
    ports.log.clear();
    int32_t buf[4] = {0x06};
    PrgSpi_Xfer(c.w, c.r, c.keep, buf);
    EXPECT_EQ(ports.log, c.expected);
  }
}

TEST_F(BoardTest, FpgaIdAndBusReset) {
  ports.reads = {0x3A};
  EXPECT_EQ(GetFpgaId(), 0x3A);
  EXPECT_EQ(ports.log, (std::vector<A>{{'W', 0x351, 3}, {'R', 0x350, -1}}));

  // The reset line is held high for the 10 ms pulse, then the bus settles for the given time.
  TimedPorts timed(con);
  SetPorts(&timed);
  double start = con.NowMs();
  XtBusReset(500);
  EXPECT_EQ(timed.log, (std::vector<A>{{'W', 0x2A4, 0xFF}, {'W', 0x2A4, 0}}));
  EXPECT_EQ(timed.at[0], start);
  EXPECT_EQ(timed.at[1] - timed.at[0], 10);
  EXPECT_EQ(con.NowMs() - start, 510);

  // A key ends the settle time early but never the pulse itself.
  timed.at.clear();
  con.AddKey("x");
  start = con.NowMs();
  XtBusReset(500);
  EXPECT_EQ(timed.at[1] - timed.at[0], 10);
  EXPECT_LT(con.NowMs() - start, 510);
  EXPECT_EQ(con.InKey(), "x");
}
}  // namespace
