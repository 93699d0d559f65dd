// Model of one SPI NOR flash chip as its datasheet describes it, seen from its pins: chip select,
// one byte shifted in and out per exchange, and a busy cycle that runs on the card's modelled
// clock. The array lives in memory the caller owns (normally the mapped flash file).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/FlashGeometry.h"
#include "sim/ChipModel.h"
#include "sim/SimCounters.h"

namespace sim {

class SpiFlash {
 public:
  static constexpr uint8_t kStatusBusy = 0x01;
  static constexpr uint8_t kStatusWel = 0x02;

  // `memory` holds chip.size bytes and outlives the chip. Rejected accesses and started
  // program/erase cycles are counted in `counters`.
  SpiFlash(const ChipModel& chip, uint8_t* memory, SimCounters& counters);

  // Fault: a started write, erase or status write never finishes and never takes effect.
  void SetNeverFinishes(bool on) { neverFinishes_ = on; }
  // Fault: the cell at `address` stays erased whatever is programmed.
  void AddStuckCell(uint32_t address);

  // Chip select goes active: the next byte is an opcode.
  void Select();
  // One byte on the bus at modelled time `now`. `driven` is false when the master only clocks to
  // read (its output line idles high). Returns the byte the chip drives out (0xFF when it
  // drives nothing).
  uint8_t Exchange(uint8_t mosi, bool driven, uint64_t now);
  // Chip select goes inactive: a complete write-type command starts its cycle now.
  void Deselect(uint64_t now);

  // The status register as RDSR would return it at `now`.
  uint8_t Status(uint64_t now) {
    Settle(now);
    return status_ | (busy_ ? kStatusBusy : 0);
  }
  bool Busy(uint64_t now) {
    Settle(now);
    return busy_;
  }
  const ChipModel& Chip() const { return chip_; }

 private:
  enum class Phase : uint8_t {
    kOpcode,
    kIgnored,      // rejected command: the rest of the frame is ignored
    kTrailing,     // command complete: further bytes only spoil the byte count
    kAddress,      // collecting the 3 address bytes
    kReadData,     // READ: array out, address counting up and wrapping at the chip end
    kStatusOut,    // RDSR: status out, repeated
    kIdOut,        // RDID: the three id bytes
    kProgramData,  // PP: data into the page buffer
    kStatusValue,  // WRSR: the value byte
  };
  enum class Pending : uint8_t { kNone, kProgram, kErase, kStatusWrite };

  void Settle(uint64_t now) {
    if (busy_ && now >= busyUntil_) Complete();
  }
  void Complete();
  void ApplyArray();
  void StartCycle(Pending what, uint32_t durationUs, uint64_t now);
  bool RefuseWrite(bool countOk);
  void ApplyStuck(uint32_t begin, uint32_t end);
  void Error() { ++counters_.protocolErrors; }

  ChipModel chip_;
  uint8_t* memory_;
  uint32_t mask_;
  SimCounters& counters_;
  bool neverFinishes_ = false;
  std::vector<uint32_t> stuck_;

  // Non-volatile bits and WEL; BUSY is derived from busy_.
  uint8_t status_ = 0;
  bool busy_ = false;
  uint64_t busyUntil_ = 0;
  Pending pending_ = Pending::kNone;
  uint32_t pendingAddress_ = 0;
  uint8_t pendingStatus_ = 0;

  // The frame in progress.
  Phase phase_ = Phase::kIgnored;
  Phase afterAddress_ = Phase::kTrailing;
  uint8_t opcode_ = 0;
  uint32_t bytes_ = 0;
  uint32_t address_ = 0;
  uint32_t addressBytes_ = 0;
  uint32_t dataBytes_ = 0;
  std::array<uint8_t, kFlashPageSize> pageBuffer_{};
};

}  // namespace sim
