// Per-chip figures and block-protect tables, taken from each chip's datasheet.
#include "sim/ChipModel.h"

#include "board/FlashParts.h"

namespace sim {
namespace {

constexpr uint32_t kSector = kFlashSectorSize;

ProtectedRange Upper(uint32_t size, uint32_t length) {
  if (length >= size) return {0, size};
  return {size - length, size};
}
ProtectedRange Lower(uint32_t size, uint32_t length) {
  if (length >= size) return {0, size};
  return {0, length};
}

// The emulated chips with figures of their own: the parts the tool accepts. Any other id is
// emulated too, as the generic chip. The size is not listed: it follows from the capacity code of
// the id.
constexpr ChipModel kChips[] = {
    // Page program 0.64 ms, sector erase 0.6 s, status write 1.3 ms (typical).
    {.jedecId = kM25P32.Id(),
     .family = ChipFamily::kM25P32,
     .pageProgramUs = 640,
     .sectorEraseUs = 600'000,
     .statusWriteUs = 1'300,
     .statusWritable = 0x9C},  // SRWD, BP2..BP0
    // Page program 0.5 ms, 64 KB sector erase 0.7 s, status write 1.3 ms (typical).
    {.jedecId = kN25Q128.Id(),
     .family = ChipFamily::kN25Q128,
     .pageProgramUs = 500,
     .sectorEraseUs = 700'000,
     .statusWriteUs = 1'300,
     .statusWritable = 0xFC},  // SRWD, BP3, TB, BP2..BP0
    // Page program 0.7 ms, 64 KB block erase 150 ms, status write 10 ms (typical).
    {.jedecId = kW25Q32.Id(),
     .family = ChipFamily::kW25Q32,
     .pageProgramUs = 700,
     .sectorEraseUs = 150'000,
     .statusWriteUs = 10'000,
     .statusWritable = 0xFC},  // SRP0, SEC, TB, BP2..BP0
};

// An unknown chip behaves like the common 4 MB part, with its figures.
constexpr ChipModel kGenericChip = {.family = ChipFamily::kGeneric,
                                    .pageProgramUs = 640,
                                    .sectorEraseUs = 600'000,
                                    .statusWriteUs = 1'300,
                                    .statusWritable = 0x9C};

}  // namespace

ChipModel DescribeChip(uint32_t jedecId) {
  ChipModel chip = kGenericChip;
  for (const ChipModel& known : kChips) {
    if (known.jedecId == (jedecId & 0xFFFFFF)) chip = known;
  }
  chip.jedecId = jedecId & 0xFFFFFF;
  chip.size = uint32_t{1} << (jedecId & 0xFF);
  return chip;
}

ProtectedRange ProtectedByStatus(const ChipModel& chip, uint8_t status) {
  const uint32_t size = chip.size;
  const uint32_t bp = (status >> 2) & 7;
  switch (chip.family) {
    case ChipFamily::kN25Q128: {
      // BP3..BP0 protect 2^(n-1) sectors from the top (TB=0) or bottom (TB=1); 9 and up: all.
      const uint32_t n = (((status >> 6) & 1) << 3) | bp;
      if (n == 0) return {};
      const uint64_t length = n >= 9 ? size : uint64_t{kSector} << (n - 1);
      const bool bottom = status & 0x20;
      return bottom ? Lower(size, length) : Upper(size, length);
    }
    case ChipFamily::kW25Q32: {
      // BP2..BP0 = 7 protects all; SEC selects 4 KB steps instead of 1/64 of the chip; TB
      // selects the bottom end. With SEC set, 4 and 5 both protect 32 KB; the table has no row
      // for 6, which is taken as 32 KB too.
      if (bp == 0) return {};
      if (bp == 7) return {0, size};
      const bool bottom = status & 0x20;
      uint32_t length;
      if (status & 0x40) {
        length = bp >= 4 ? 32 * 1024 : (4 * 1024) << (bp - 1);
      } else {
        length = size >> (7 - bp);
      }
      return bottom ? Lower(size, length) : Upper(size, length);
    }
    case ChipFamily::kM25P32:
    case ChipFamily::kGeneric:
    default:
      // BP2..BP0: none, upper 1/64, 1/32, 1/16, 1/8, 1/4, 1/2, all.
      if (bp == 0) return {};
      if (bp == 7) return {0, size};
      return Upper(size, size >> (7 - bp));
  }
}

}  // namespace sim
