// Test helper: drives a SimCard through raw port accesses in exactly the sequence the tool uses
// for one SPI transaction, plus the few flash commands built on it. Independent of the tool's
// own code so that the emulator is checked against the wire protocol, not against itself.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "board/FlashParts.h"
#include "sim/SimCard.h"

namespace simtest {

class Bus {
 public:
  explicit Bus(sim::SimCard& card) : card_(card) {}

  // Select, write `out`, read `readCount` bytes, release unless `keep`.
  std::vector<uint8_t> Transact(const std::vector<uint8_t>& out, size_t readCount,
                                bool keep = false) {
    card_.Out(0x351, 0x15);
    card_.Out(0x350, 0xA5);
    card_.Out(0x351, 0x14);
    for (uint8_t b : out) card_.Out(0x350, b);
    card_.Out(0x351, 0x14);
    std::vector<uint8_t> in(readCount);
    if (readCount > 0) {
      card_.In(0x350);
      for (size_t i = 0; i + 1 < readCount; ++i) in[i] = card_.In(0x350);
      card_.Out(0x351, 0x15);
      in[readCount - 1] = card_.In(0x350);
    }
    if (!keep) {
      card_.Out(0x351, 0x15);
      card_.Out(0x350, 0x01);
    }
    return in;
  }

  uint8_t Status() { return Transact({0x05}, 1)[0]; }
  void WriteEnable() { Transact({0x06}, 0); }
  // Polls the status until BUSY clears, at most `limit` times; returns the number of polls.
  uint32_t WaitReady(uint32_t limit = 400'000) {
    uint32_t polls = 0;
    while (polls < limit) {
      ++polls;
      if (!(Status() & 1)) break;
    }
    return polls;
  }
  void WriteStatus(uint8_t value) {
    WriteEnable();
    Transact({0x01, value}, 0);
    WaitReady();
  }
  static std::vector<uint8_t> Command(uint8_t opcode, uint32_t address) {
    return {opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address)};
  }
  void Program(uint32_t address, const std::vector<uint8_t>& data) {
    WriteEnable();
    std::vector<uint8_t> frame = Command(0x02, address);
    frame.insert(frame.end(), data.begin(), data.end());
    Transact(frame, 0);
    WaitReady();
  }
  void Erase(uint32_t address) {
    WriteEnable();
    Transact(Command(0xD8, address), 0);
    WaitReady();
  }
  std::vector<uint8_t> Read(uint32_t address, size_t count) {
    return Transact(Command(0x03, address), count);
  }
  std::vector<uint8_t> ReadId() { return Transact({0x9F}, 3); }
  uint64_t Errors() const { return card_.Counters().protocolErrors; }

 private:
  sim::SimCard& card_;
};

}  // namespace simtest

namespace simtest {

// A card over an in-memory array, erased unless the test fills it first.
struct Board {
  explicit Board(uint32_t jedecId = kW25Q32.Id(), sim::SimCardConfig config = {},
                 const std::vector<std::pair<uint32_t, uint8_t>>& preset = {})
      : memory(sim::DescribeChip(jedecId).size, 0xFF) {
    for (auto [address, value] : preset) memory[address] = value;
    config.jedecId = jedecId;
    card = std::make_unique<sim::SimCard>(config, memory.data());
    bus = std::make_unique<Bus>(*card);
  }
  std::vector<uint8_t> memory;
  std::unique_ptr<sim::SimCard> card;
  std::unique_ptr<Bus> bus;
};

}  // namespace simtest
