// The emulated flash chip as the datasheets describe it, driven through the card's ports.
#include <gtest/gtest.h>

#include "board/FlashParts.h"
#include "sim/ChipModel.h"
#include "sim_bus.h"

namespace {

using simtest::Board;
using simtest::Bus;

TEST(SimFlash, ProgramOnlyClearsBits) {
  Board b(kW25Q32.Id(), {}, {{0x1000, 0xF0}, {0x1001, 0x0F}});
  b.bus->Program(0x1000, {0x3C, 0x3C, 0x3C});
  EXPECT_EQ(b.memory[0x1000], 0x30);
  EXPECT_EQ(b.memory[0x1001], 0x0C);
  EXPECT_EQ(b.memory[0x1002], 0x3C);
  EXPECT_EQ(b.bus->Read(0x1000, 3), (std::vector<uint8_t>{0x30, 0x0C, 0x3C}));
  EXPECT_EQ(b.bus->Errors(), 0u);
}

TEST(SimFlash, ProgramWrapsInsideItsPage) {
  Board b;
  b.bus->Program(0x20FE, {0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(b.memory[0x20FE], 0x01);
  EXPECT_EQ(b.memory[0x20FF], 0x02);
  EXPECT_EQ(b.memory[0x2000], 0x03);
  EXPECT_EQ(b.memory[0x2001], 0x04);
  EXPECT_EQ(b.memory[0x2100], 0xFF);  // the next page is untouched
}

TEST(SimFlash, MoreThanAPageKeepsTheLast256Bytes) {
  // 300 bytes from the page start: bytes 256..299 land on offsets 0..43 over bytes 0..43.
  // Were all bytes programmed, offsets 0..43 would read 0x0F & 0xF0 = 0.
  Board b;
  std::vector<uint8_t> data(300, 0x0F);
  for (size_t i = 256; i < 300; ++i) data[i] = 0xF0;
  b.bus->Program(0x4000, data);
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_EQ(b.memory[0x4000 + i], i < 44 ? 0xF0 : 0x0F) << "offset " << i;
  }
  EXPECT_EQ(b.card->Counters().pagePrograms, 1u);
}

TEST(SimFlash, SectorEraseSetsTheWholeSectorErased) {
  Board b(kM25P32.Id(), {}, {{0x1FFFF, 0}, {0x20000, 0}, {0x2FFFF, 0}, {0x30000, 0}});
  b.bus->Erase(0x2ABCD);
  EXPECT_EQ(b.memory[0x1FFFF], 0x00);
  EXPECT_EQ(b.memory[0x20000], 0xFF);
  EXPECT_EQ(b.memory[0x2FFFF], 0xFF);
  EXPECT_EQ(b.memory[0x30000], 0x00);
  EXPECT_EQ(b.card->Counters().sectorErases, 1u);
}

// The chip keeps its own power: a cycle it has begun changes the array at once (a program that
// dies meanwhile cannot undo it), while the busy time still runs its course.
TEST(SimFlash, EraseAndProgramChangeTheArrayAsTheyStart) {
  Board b(kM25P32.Id(), {}, {{0x20000, 0x00}});
  b.bus->WriteEnable();
  b.bus->Transact(Bus::Command(0xD8, 0x20000), 0);
  EXPECT_EQ(b.memory[0x20000], 0xFF);
  EXPECT_TRUE(b.bus->Status() & 1);
  b.bus->WaitReady();
  b.bus->WriteEnable();
  b.bus->Transact({0x02, 0x02, 0x00, 0x00, 0x5A}, 0);
  EXPECT_EQ(b.memory[0x20000], 0x5A);
  EXPECT_TRUE(b.bus->Status() & 1);
}

TEST(SimFlash, ReadWrapsAtTheChipEnd) {
  for (uint32_t id : {kM25P32.Id(), kN25Q128.Id()}) {
    const uint32_t size = sim::DescribeChip(id).size;
    Board b(id, {}, {{size - 2, 0x11}, {size - 1, 0x22}, {0, 0x33}, {1, 0x44}});
    EXPECT_EQ(b.bus->Read(size - 2, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  }
}

TEST(SimFlash, ReadIdReportsTheConfiguredChip) {
  for (uint32_t id : {kM25P32.Id(), kN25Q128.Id(), kW25Q32.Id(), 0xC22017u}) {
    Board b(id);
    EXPECT_EQ(b.bus->ReadId(),
              (std::vector<uint8_t>{static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                                    static_cast<uint8_t>(id)}))
        << std::hex << id;
  }
}

TEST(SimFlash, StatusIsReadContinuouslyWithinOneFrame) {
  Board b;
  b.bus->WriteEnable();
  b.bus->Transact({0xD8, 0, 0, 0}, 0);
  // One long RDSR frame sees BUSY set, then clear once the erase time has passed.
  std::vector<uint8_t> status = b.bus->Transact({0x05}, 200'000);
  EXPECT_EQ(status.front(), 0x03);
  EXPECT_EQ(status.back(), 0x00);
  EXPECT_EQ(b.bus->Errors(), 0u);
}

TEST(SimFlash, WriteEnableLatchIsNeededAndClearedAfterEachCycle) {
  Board b;
  // Without WREN nothing happens, and the attempt counts as a protocol error.
  b.bus->Transact({0x02, 0, 0, 0, 0x00}, 0);
  b.bus->Transact({0xD8, 0, 0, 0}, 0);
  b.bus->Transact({0x01, 0x1C}, 0);
  EXPECT_EQ(b.memory[0], 0xFF);
  EXPECT_EQ(b.card->StatusRegister(), 0x00);
  EXPECT_EQ(b.bus->Errors(), 3u);

  b.bus->WriteEnable();
  EXPECT_EQ(b.bus->Status(), 0x02);
  b.bus->Transact({0x04}, 0);  // WRDI
  EXPECT_EQ(b.bus->Status(), 0x00);

  b.bus->Program(0, {0x00});
  EXPECT_EQ(b.memory[0], 0x00);
  EXPECT_EQ(b.bus->Status(), 0x00) << "WEL stays set after a program";
  b.bus->WriteStatus(0x00);
  EXPECT_EQ(b.bus->Status(), 0x00) << "WEL stays set after a status write";
  b.bus->Erase(0);
  EXPECT_EQ(b.bus->Status(), 0x00) << "WEL stays set after an erase";
  EXPECT_EQ(b.bus->Errors(), 3u);
}

TEST(SimFlash, WhileBusyOnlyTheStatusReadIsAnswered) {
  Board b(kW25Q32.Id(), {}, {{0x100, 0x5A}});
  b.bus->WriteEnable();
  b.bus->Transact({0xD8, 0, 0, 0}, 0);
  const uint64_t errors = b.bus->Errors();
  EXPECT_EQ(b.bus->Read(0x100, 2), (std::vector<uint8_t>{0xFF, 0xFF}));  // READ ignored
  b.bus->WriteEnable();                                                  // ignored
  b.bus->Transact({0x02, 0, 0x10, 0, 0x00}, 0);                          // ignored
  EXPECT_EQ(b.bus->Errors(), errors + 3);
  EXPECT_EQ(b.bus->Status(), 0x03);  // RDSR answered, no error
  EXPECT_EQ(b.bus->Errors(), errors + 3);
  b.bus->WaitReady();
  EXPECT_EQ(b.memory[0x100], 0xFF);
  EXPECT_EQ(b.memory[0x1000], 0xFF);  // the program sent while busy never happened
  EXPECT_EQ(b.bus->Status(), 0x00);
}

// Datasheet typical busy times per chip, as the modelled clock must show them.
struct CycleCase {
  uint32_t id;
  uint64_t pageProgramUs, sectorEraseUs, statusWriteUs;
};

TEST(SimFlash, BusyLastsTheTypicalTimeOnTheModelledClock) {
  const CycleCase cases[] = {
      {kM25P32.Id(), 640, 600'000, 1'300},
      {kN25Q128.Id(), 500, 700'000, 1'300},
      {kW25Q32.Id(), 700, 150'000, 10'000},
      {0xC22016, 640, 600'000, 1'300},  // unknown chip: the common 4 MB figures
  };
  for (const CycleCase& c : cases) {
    Board b(c.id);
    auto measure = [&](const std::vector<uint8_t>& command) {
      b.bus->WriteEnable();
      b.bus->Transact(command, 0);
      const uint64_t released = b.card->ModelledUs();
      const uint32_t polls = b.bus->WaitReady();
      EXPECT_GT(polls, 1u);
      return b.card->ModelledUs() - released;
    };
    // A status poll takes 10 accesses and samples the status at its 6th: the first poll that
    // sees the chip ready ends at most 10 + 4 us after the cycle ends.
    const uint64_t program = measure({0x02, 0, 0, 0, 0x00});
    EXPECT_GE(program, c.pageProgramUs) << std::hex << c.id;
    EXPECT_LT(program, c.pageProgramUs + 15) << std::hex << c.id;
    const uint64_t erase = measure({0xD8, 0, 0, 0});
    EXPECT_GE(erase, c.sectorEraseUs) << std::hex << c.id;
    EXPECT_LT(erase, c.sectorEraseUs + 15) << std::hex << c.id;
    const uint64_t status = measure({0x01, 0x00});
    EXPECT_GE(status, c.statusWriteUs) << std::hex << c.id;
    EXPECT_LT(status, c.statusWriteUs + 15) << std::hex << c.id;
    EXPECT_EQ(b.bus->Errors(), 0u);
  }
}

TEST(SimFlash, WriteCommandsActOnlyOnTheExactByteCount) {
  struct Case {
    std::vector<uint8_t> frame;
    const char* what;
  };
  const Case cases[] = {
      {{0x01}, "WRSR without value"},
      {{0x01, 0x1C, 0x00}, "WRSR with an extra byte"},
      {{0x02, 0x00, 0x10, 0x00}, "PP without data"},
      {{0xD8, 0x00, 0x00}, "SE with a short address"},
      {{0xD8, 0x00, 0x00, 0x00, 0x00}, "SE with an extra byte"},
  };
  for (const Case& c : cases) {
    Board b(kW25Q32.Id(), {}, {{0, 0x00}});
    b.bus->WriteEnable();
    b.bus->Transact(c.frame, 0);
    EXPECT_EQ(b.bus->Status(), 0x02) << c.what << ": no cycle started, WEL kept";
    EXPECT_EQ(b.memory[0], 0x00) << c.what;
    EXPECT_EQ(b.bus->Errors(), 1u) << c.what;
  }
  Board b;
  b.bus->Transact({0x06, 0x00}, 0);
  EXPECT_EQ(b.bus->Status(), 0x00) << "WREN with an extra byte sets nothing";
  EXPECT_EQ(b.bus->Errors(), 1u);
}

TEST(SimFlash, StatusWriteSetsOnlyTheWritableBits) {
  const std::pair<uint32_t, uint8_t> cases[] = {
      {kM25P32.Id(), 0x9C}, {kN25Q128.Id(), 0xFC}, {kW25Q32.Id(), 0xFC}, {0xC22016, 0x9C}};
  for (auto [id, writable] : cases) {
    Board b(id);
    b.bus->WriteStatus(0xFF);
    EXPECT_EQ(b.bus->Status(), writable) << std::hex << id;
  }
}

struct RangeCase {
  uint32_t id;
  uint8_t status;
  uint32_t begin, end;
};

TEST(SimFlash, BlockProtectBitsFollowEachChipsTable) {
  constexpr uint32_t k4M = 0x400000, k16M = 0x1000000;
  const RangeCase cases[] = {
      {kM25P32.Id(), 0x00, 0, 0},
      {kM25P32.Id(), 0x04, k4M - 0x10000, k4M},  // upper 1/64: sector 63
      {kM25P32.Id(), 0x0C, k4M - 0x40000, k4M},  // upper 1/16
      {kM25P32.Id(), 0x18, k4M / 2, k4M},        // upper half
      {kM25P32.Id(), 0x1C, 0, k4M},
      {0xC22016, 0x14, k4M - k4M / 4, k4M},  // unknown chip: common table
      {kN25Q128.Id(), 0x04, k16M - 0x10000, k16M},
      {kN25Q128.Id(), 0x1C, k16M - 64 * 0x10000, k16M},  // BP3=0: 64 sectors only
      {kN25Q128.Id(), 0x40, k16M / 2, k16M},             // BP3..0 = 8: upper half
      {kN25Q128.Id(), 0x44, 0, k16M},                    // 9: all
      {kN25Q128.Id(), 0x2C, 0, 4 * 0x10000},             // TB: from the bottom
      {kW25Q32.Id(), 0x04, k4M - 0x10000, k4M},
      {kW25Q32.Id(), 0x18, k4M / 2, k4M},
      {kW25Q32.Id(), 0x24, 0, 0x10000},         // TB
      {kW25Q32.Id(), 0x44, k4M - 0x1000, k4M},  // SEC: 4 KB
      {kW25Q32.Id(), 0x4C, k4M - 0x4000, k4M},  // SEC: 16 KB
      {kW25Q32.Id(), 0x54, k4M - 0x8000, k4M},  // SEC: 32 KB
      {kW25Q32.Id(), 0x68, 0, 0x2000},          // SEC + TB: lower 8 KB
      {kW25Q32.Id(), 0x7C, 0, k4M},             // BP=7: all, whatever SEC and TB say
  };
  for (const RangeCase& c : cases) {
    const sim::ProtectedRange range = sim::ProtectedByStatus(sim::DescribeChip(c.id), c.status);
    const bool none = c.begin == c.end;
    EXPECT_EQ(none ? 0 : range.begin, c.begin) << std::hex << c.id << " status " << +c.status;
    EXPECT_EQ(none ? 0 : range.end, c.end) << std::hex << c.id << " status " << +c.status;
  }
}

TEST(SimFlash, ProtectedAreaRefusesProgramAndErase) {
  // Upper 1/64 protected on a 4 MB chip: the last sector refuses, the one below accepts.
  Board b(kW25Q32.Id(), {}, {{0x3EFFFF, 0x00}});
  b.bus->WriteStatus(0x04);
  b.bus->Program(0x3F0000, {0x00});
  b.bus->Erase(0x3FFFFF);
  EXPECT_EQ(b.memory[0x3F0000], 0xFF);
  EXPECT_EQ(b.bus->Errors(), 2u);
  EXPECT_EQ(b.bus->Status(), 0x06) << "a refused command leaves WEL set";
  b.bus->Program(0x3EFF00, {0x00});
  b.bus->Erase(0x3E0000);
  EXPECT_EQ(b.memory[0x3EFF00], 0xFF);
  EXPECT_EQ(b.memory[0x3EFFFF], 0xFF);
  EXPECT_EQ(b.card->Counters().pagePrograms, 1u);
  EXPECT_EQ(b.card->Counters().sectorErases, 1u);

  // The status the tool leaves behind protects the whole of a 4 MB chip.
  b.bus->WriteStatus(0x1C);
  b.bus->Program(0, {0x00});
  EXPECT_EQ(b.memory[0], 0xFF);
  b.bus->WriteStatus(0x00);
  b.bus->Program(0, {0x00});
  EXPECT_EQ(b.memory[0], 0x00);
}

}  // namespace
