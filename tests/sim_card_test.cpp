// The emulated card: FPGA identifier and reload on bus reset, protocol checking, injected faults
// and the counters, driven through raw port accesses.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "../tools/JicMaker.h"
#include "board/FlashParts.h"
#include "sim/FpgaImage.h"
#include "sim_bus.h"

namespace {

using simtest::Board;

uint8_t ReadFpgaId(sim::SimCard& card) {
  card.Out(0x351, 0x03);
  return card.In(0x350);
}

void ResetPulse(sim::SimCard& card) {
  card.Out(0x2A4, 0xFF);
  card.Out(0x2A4, 0x00);
}

// The flash bytes of an image header whose design identifier is `id`, stored bit-reversed.
std::vector<std::pair<uint32_t, uint8_t>> ImageHeader(uint8_t id) {
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
  bytes.push_back({31, sim::ReverseBits(0xFF)});
  bytes.push_back({32, sim::ReverseBits(0x6A)});
  uint8_t body[40];
  for (int i = 0; i < 40; ++i) {
    body[i] = static_cast<uint8_t>(i * 37 + 5);
    bytes.push_back({33 + i, sim::ReverseBits(body[i])});
  }
  const uint16_t crc = sim::Crc16Modbus(body, sizeof body);
  bytes.push_back({73, sim::ReverseBits(crc & 0xFF)});
  bytes.push_back({74, sim::ReverseBits(crc >> 8)});
  bytes.push_back({0x100, sim::ReverseBits(id)});
  return bytes;
}

TEST(SimCard, CrcIsModbus) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(sim::Crc16Modbus(check, sizeof check), 0x4B37);
  EXPECT_EQ(sim::ReverseBits(0x6A), 0x56);
}

TEST(SimCard, FpgaReportsTheDesignOfAValidImage) {
  Board good(kW25Q32.Id(), {}, ImageHeader(0x42));
  EXPECT_EQ(ReadFpgaId(*good.card), 0x42);
  EXPECT_EQ(good.card->FpgaId(), 0x42);

  for (uint32_t spoilt : {31u, 32u, 33u, 72u, 73u, 74u}) {
    auto header = ImageHeader(0x42);
    for (auto& [address, value] : header) {
      if (address == spoilt) value ^= 0x10;
    }
    Board bad(kW25Q32.Id(), {}, header);
    EXPECT_EQ(ReadFpgaId(*bad.card), 0xFF) << "byte " << spoilt << " spoilt";
  }
  Board erased;
  EXPECT_EQ(ReadFpgaId(*erased.card), 0xFF);
}

TEST(SimCard, ResetPulseReloadsTheDesign) {
  Board b(kM25P32.Id(), {}, ImageHeader(0x42));
  // Rewrite the page holding the identifier: the running design stays until a reset pulse.
  b.bus->Erase(0);
  std::vector<uint8_t> page(0x101, 0xFF);
  for (auto [address, value] : ImageHeader(0x17)) page[address] = value;
  b.bus->Program(0, std::vector<uint8_t>(page.begin(), page.begin() + 256));
  b.bus->Program(0x100, {page[0x100]});
  EXPECT_EQ(ReadFpgaId(*b.card), 0x42);
  b.card->Out(0x2A4, 0xFF);
  EXPECT_EQ(ReadFpgaId(*b.card), 0x42) << "reloads on release, not on assert";
  b.card->Out(0x2A4, 0x00);
  EXPECT_EQ(ReadFpgaId(*b.card), 0x17);
  b.card->Out(0x2A4, 0x00);  // a release without an assert is no pulse
  b.bus->Erase(0);
  ResetPulse(*b.card);
  EXPECT_EQ(ReadFpgaId(*b.card), 0xFF);
  EXPECT_EQ(b.bus->Errors(), 0u);
}

// A synthetic image describes its whole bitstream: the FPGA configures only when all of it is
// there, as a real FPGA's frame checks fail on a cut-off or torn image.
TEST(SimCard, FpgaConfiguresOnlyFromAWholeDescribedBitstream) {
  JicLayout layout;
  layout.dataLength = 0x14000;
  std::vector<uint8_t> jic = MakeJic(layout);
  // The header as the tool's loader leaves it: its CRC-16 over bytes 33 to 72.
  const uint16_t crc = sim::Crc16Modbus(jic.data() + layout.start + 33, 40);
  jic[layout.start + 73] = static_cast<uint8_t>(crc & 0xFF);
  jic[layout.start + 74] = static_cast<uint8_t>(crc >> 8);
  auto flashOf = [&](size_t length) {
    std::vector<std::pair<uint32_t, uint8_t>> bytes;
    for (size_t k = 0; k < length; ++k)
      bytes.push_back({static_cast<uint32_t>(k), sim::ReverseBits(jic[layout.start + k])});
    return bytes;
  };
  Board whole(kW25Q32.Id(), {}, flashOf(layout.dataLength));
  EXPECT_EQ(ReadFpgaId(*whole.card), 0x3A);
  Board cut(kW25Q32.Id(), {}, flashOf(0x10000));  // the second sector never written
  EXPECT_EQ(ReadFpgaId(*cut.card), 0xFF);
  auto torn = flashOf(layout.dataLength);
  torn[0x12345].second ^= 0x01;
  Board tornBoard(kW25Q32.Id(), {}, torn);
  EXPECT_EQ(ReadFpgaId(*tornBoard.card), 0xFF);
}

// The card stays powered between runs: a card set up with the design its FPGA runs keeps it,
// whatever the flash holds, until a reset pulse; each load is told to the keeper of that state.
TEST(SimCard, TheRunningDesignIsKeptUntilAResetPulse) {
  sim::SimCardConfig config;
  config.runningDesign = 0x3A;
  Board b(kW25Q32.Id(), config);  // erased flash
  EXPECT_EQ(ReadFpgaId(*b.card), 0x3A);
  std::vector<uint8_t> loads;
  b.card->OnDesignLoaded([&](uint8_t design) { loads.push_back(design); });
  ResetPulse(*b.card);
  EXPECT_EQ(ReadFpgaId(*b.card), 0xFF);
  EXPECT_EQ(loads, std::vector<uint8_t>{0xFF});
}

TEST(SimCard, FpgaIdOverrideReplacesTheLoadedDesign) {
  sim::SimCardConfig config;
  config.fpgaIdOverride = 0x5A;
  Board b(kW25Q32.Id(), config, ImageHeader(0x42));
  EXPECT_EQ(ReadFpgaId(*b.card), 0x5A);
  ResetPulse(*b.card);
  EXPECT_EQ(ReadFpgaId(*b.card), 0x5A);
}

TEST(SimCard, ReceiveLatchFollowsTheShiftedBytes) {
  Board b(kN25Q128.Id());
  b.card->Out(0x351, 0x15);
  b.card->Out(0x350, 0xA5);
  b.card->Out(0x351, 0x14);
  b.card->Out(0x350, 0x9F);
  EXPECT_EQ(b.card->In(0x350), 0xFF);  // the latch from the opcode byte; shifts 0x20 in
  b.card->Out(0x351, 0x15);
  EXPECT_EQ(b.card->In(0x350), 0x20);  // reading the control register does not shift
  EXPECT_EQ(b.card->In(0x350), 0x20);
  b.card->Out(0x350, 0xA5);  // selecting again keeps the frame
  b.card->Out(0x351, 0x14);
  EXPECT_EQ(b.card->In(0x350), 0x20);
  EXPECT_EQ(b.card->In(0x350), 0xBA);
  b.card->Out(0x351, 0x15);
  EXPECT_EQ(b.card->In(0x350), 0x18);
  b.card->Out(0x350, 0x01);
  EXPECT_EQ(b.card->Counters().frames, 1u);
  EXPECT_EQ(b.bus->Errors(), 0u);
}

TEST(SimCard, EveryRejectedAccessIsCounted) {
  using Card = sim::SimCard;
  const std::pair<const char*, std::function<void(Card&)>> cases[] = {
      {"data write while released", [](Card& c) { c.Out(0x351, 0x14), c.Out(0x350, 0x06); }},
      {"data read while released", [](Card& c) { c.Out(0x351, 0x14), c.In(0x350); }},
      {"unknown control value", [](Card& c) { c.Out(0x351, 0x15), c.Out(0x350, 0x02); }},
      {"read of an unknown register", [](Card& c) { c.Out(0x351, 0x07), c.In(0x350); }},
      {"write to the identifier register", [](Card& c) { c.Out(0x351, 0x03), c.Out(0x350, 0); }},
      {"unknown port", [](Card& c) { c.In(0x352); }},
      {"unknown reset value", [](Card& c) { c.Out(0x2A4, 0x01); }},
      {"unknown opcode",
       [](Card& c) {
         simtest::Bus(c).Transact({0x0B, 0, 0, 0, 0}, 4);
       }},
      {"read shift in the address",
       [](Card& c) {
         simtest::Bus(c).Transact({0x03, 0, 0}, 2);
       }},
      {"read shift in program data",
       [](Card& c) {
         simtest::Bus bus(c);
         bus.WriteEnable();
         bus.Transact({0x02, 0, 0, 0}, 1);
       }},
      {"truncated read",
       [](Card& c) {
         simtest::Bus(c).Transact({0x03, 0}, 0);
       }},
  };
  for (const auto& [what, action] : cases) {
    Board b;
    action(*b.card);
    EXPECT_EQ(b.bus->Errors(), 1u) << what;
  }
  // The tool's own sequences are clean.
  Board b;
  b.bus->WriteStatus(0x00);
  b.bus->Erase(0);
  b.bus->WriteEnable();
  b.bus->Transact({0x02, 0, 0, 0, 1, 2, 3}, 0, true);
  b.bus->Transact({4, 5, 6}, 0);
  b.bus->WaitReady();
  b.bus->Read(0, 6);
  b.bus->ReadId();
  b.bus->WriteStatus(0x1C);
  ReadFpgaId(*b.card);
  ResetPulse(*b.card);
  EXPECT_EQ(b.bus->Errors(), 0u);
  EXPECT_EQ(b.bus->Read(0, 7), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xFF}));
}

TEST(SimCard, AbsentCardReadsAllOnes) {
  sim::SimCardConfig config;
  config.absent = true;
  Board b(kW25Q32.Id(), config, ImageHeader(0x42));
  EXPECT_EQ(ReadFpgaId(*b.card), 0xFF);
  EXPECT_EQ(b.bus->ReadId(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  b.bus->Transact({0x06}, 0);
  b.bus->Transact({0xD8, 0, 0, 0}, 0);
  EXPECT_EQ(b.memory[0x100], sim::ReverseBits(0x42));
  EXPECT_EQ(b.card->Counters().frames, 0u);
  EXPECT_EQ(b.bus->Errors(), 0u);
  EXPECT_GT(b.card->Counters().portReads, 0u);
}

TEST(SimCard, CardWithoutFlashReadsAllOnesAndChangesNothing) {
  sim::SimCardConfig config;
  config.noFlash = true;
  Board b(kW25Q32.Id(), config, ImageHeader(0x42));
  EXPECT_EQ(ReadFpgaId(*b.card), 0xFF) << "nothing to load from";
  EXPECT_EQ(b.bus->ReadId(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(b.bus->Status(), 0xFF);
  b.bus->WriteEnable();
  b.bus->Transact({0xD8, 0, 0, 0}, 0);
  EXPECT_EQ(b.memory[0x100], sim::ReverseBits(0x42));
  EXPECT_EQ(b.card->Counters().commands[0x9F], 1u);
}

TEST(SimCard, BusyFaultNeverFinishesNorTakesEffect) {
  sim::SimCardConfig config;
  config.neverFinishes = true;
  Board b(kW25Q32.Id(), config, {{0x10, 0x00}});
  b.bus->WriteEnable();
  b.bus->Transact({0xD8, 0, 0, 0}, 0);
  EXPECT_EQ(b.bus->WaitReady(400'000), 400'000u);
  EXPECT_EQ(b.bus->Status(), 0x03);
  EXPECT_EQ(b.memory[0x10], 0x00);
  EXPECT_EQ(b.bus->Read(0x10, 1), (std::vector<uint8_t>{0xFF})) << "READ refused while busy";
}

TEST(SimCard, FpgaLoadsNothingFromABusyChip) {
  Board b(kW25Q32.Id(), {}, ImageHeader(0x42));
  b.bus->WriteEnable();
  b.bus->Transact({0xD8, 0x10, 0, 0}, 0);  // erases elsewhere; the header stays
  ResetPulse(*b.card);
  EXPECT_EQ(ReadFpgaId(*b.card), 0xFF);
  b.bus->WaitReady();
  ResetPulse(*b.card);
  EXPECT_EQ(ReadFpgaId(*b.card), 0x42);
}

TEST(SimCard, StuckCellsStayErased) {
  sim::SimCardConfig config;
  config.stuckCells = {0x1001, 0x1003};
  Board b(kW25Q32.Id(), config, {{0x1003, 0x12}});
  EXPECT_EQ(b.memory[0x1003], 0xFF);
  b.bus->Program(0x1000, {0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(b.bus->Read(0x1000, 5), (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0xFF, 0x00}));
}

TEST(SimCard, StatisticsListEveryCounter) {
  Board b;
  b.bus->ReadId();                              // 8 writes, 4 reads
  b.bus->WriteEnable();                         // 7 writes
  b.bus->Transact({0x02, 0, 1, 0, 0x00}, 0);    // 11 writes
  b.card->Out(0x351, 0x14), b.card->In(0x350);  // 1 write, 1 read: data read while released
  std::ostringstream stats;
  b.card->WriteStats(stats);
  EXPECT_EQ(stats.str(),
            "port_reads 5\n"
            "port_writes 27\n"
            "frames 3\n"
            "cmd_02 1\n"
            "cmd_06 1\n"
            "cmd_9F 1\n"
            "sector_erases 0\n"
            "page_programs 1\n"
            "modelled_us 32\n"
            "protocol_errors 1\n");
}

}  // namespace
