// What distinguishes one SPI NOR chip from another in the emulator: its JEDEC id and size, the
// typical busy times from its datasheet, which status bits a status write may set, and how its
// block-protect bits map to a protected address range.
#pragma once
#include <cstdint>

namespace sim {

enum class ChipFamily {
  kGeneric,  // any id the emulator does not know: the common 4 MB block-protect table
  kM25P32,   // 20 20 16
  kN25Q128,  // 20 BA 18
  kW25Q32,   // EF 40 16
};

struct ChipModel {
  uint32_t jedecId = 0;  // manufacturer << 16 | memory type << 8 | capacity code
  ChipFamily family = ChipFamily::kGeneric;
  uint32_t size = 0;           // bytes: 2^capacity code
  uint32_t pageProgramUs = 0;  // typical busy times
  uint32_t sectorEraseUs = 0;  // 64 KB sector (block) erase
  uint32_t statusWriteUs = 0;
  uint8_t statusWritable = 0;  // status bits a status write sets; the rest are read-only
};

// Smallest and largest capacity codes the emulator accepts: 64 KB (one erase sector) to 16 MB
// (the largest the 3-byte address of the commands reaches).
constexpr uint8_t kMinCapacityCode = 0x10;
constexpr uint8_t kMaxCapacityCode = 0x18;

// The model for a JEDEC id. The capacity code must lie in [kMinCapacityCode, kMaxCapacityCode].
ChipModel DescribeChip(uint32_t jedecId);

// Half-open address range [begin, end) that the block-protect bits of `status` protect.
struct ProtectedRange {
  uint32_t begin = 0;
  uint32_t end = 0;
  bool Overlaps(uint32_t from, uint32_t to) const { return from < end && begin < to; }
};
ProtectedRange ProtectedByStatus(const ChipModel& chip, uint8_t status);

}  // namespace sim
