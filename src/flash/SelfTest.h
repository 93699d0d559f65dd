// The destructive flash self-test: sectors filled with a seeded pseudo-random stream, then the
// same stream regenerated and compared; wrong bytes go to the run log.
#pragma once
#include <cstdint>

// fast 1 tests sectors 0, h, h+1 and sectors-1 (h = sectors / 2 - 1); lastPage is the number of
// pages tested per sector minus 1. Returns the number of sectors with at least one wrong byte
// (those verified so far when a key aborts the verification).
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
