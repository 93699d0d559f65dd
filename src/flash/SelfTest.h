// The destructive flash self-test: sectors filled with a seeded pseudo-random stream, then the
// same stream regenerated and compared; wrong bytes go to the run log.
#pragma once
#include <cstdint>

#include "board/FlashGeometry.h"

// fast: every sector of the range, or only the four sectors 0, h, h+1 and sectors-1
// (h = sectors / 2 - 1).
constexpr int32_t kTestEverySector = 0;
constexpr int32_t kTestFourSectors = 1;
// lastPage: the last page tested in each sector; this one tests the whole sector.
constexpr int32_t kTestWholeSector = kFlashPagesPerSector - 1;
// The number of sectors in mb megabytes of flash, the test's range from address 0.
constexpr int32_t SectorsInMb(int32_t mb) {
  return mb * (1 << 20) / kFlashSectorSize;
}

// Tests the sectors 0 to sectors-1 as fast says, each from its first page to lastPage. Returns the
// number of sectors with at least one wrong byte (those verified so far when a key aborts the
// verification).
int32_t TstFlash(int32_t fast, int32_t sectors, int32_t lastPage);

// The test's generator: seeded with a whole number, it yields the same values in [0, 1).
class TestRandom {
 public:
  explicit TestRandom(uint32_t seed) : state_(seed * 2654435761ULL + 0x9E3779B97F4A7C15ULL) {}
  double Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 40) / 16777216.0;
  }
  int NextByte() { return static_cast<int>(Next() * 256); }

 private:
  uint64_t state_;
};
