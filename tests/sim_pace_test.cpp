// The emulator held to the card's clock: checked against an injected clock, never by timing.
#include <gtest/gtest.h>

#include <vector>

#include "sim/Pacer.h"

namespace {

// A wall clock that moves only when the pacer sleeps or the test says so.
struct FakeWall {
  uint64_t now = 5'000'000;
  std::vector<uint64_t> sleeps;
  sim::Pacer MakePacer() {
    return sim::Pacer([this] { return now; },
                      [this](uint64_t us) {
                        sleeps.push_back(us);
                        now += us;
                      });
  }
};

TEST(SimPace, NoAccessCompletesBeforeTheWallClockAndSleepsComeInBatches) {
  FakeWall wall;
  sim::Pacer pacer = wall.MakePacer();
  const uint64_t wallStart = wall.now;
  const uint64_t modelledStart = 777;
  for (uint64_t m = modelledStart; m < modelledStart + 100'000; ++m) {
    pacer.Hold(m);
    ASSERT_GE(wall.now - wallStart, m - modelledStart) << m;
  }
  // 100 ms of card time in sleeps of about a millisecond, not one per access.
  EXPECT_LE(wall.sleeps.size(), 100u);
  EXPECT_GE(wall.sleeps.size(), 90u);
  EXPECT_LE(wall.now - wallStart, 100'000 + sim::Pacer::kBatchUs);

  // A host slower than the card is never held back.
  wall.sleeps.clear();
  for (uint64_t m = modelledStart + 100'000; m < modelledStart + 110'000; ++m) {
    wall.now += 2;
    pacer.Hold(m);
  }
  EXPECT_TRUE(wall.sleeps.empty());
}

TEST(SimPace, AfterAnIdleCardTheNextAccessesAreStillPaced) {
  FakeWall wall;
  sim::Pacer pacer = wall.MakePacer();
  pacer.Hold(0);
  wall.now += 10'000'000;  // the operator reads the screen for ten seconds
  const uint64_t wallStart = wall.now;
  for (uint64_t m = 1; m <= 20'000; ++m) pacer.Hold(m);
  EXPECT_GE(wall.now - wallStart, 20'000u - 1);
  // A short gap (the program's own work between accesses) is used up, not slept through.
  wall.now += 10'000;
  wall.sleeps.clear();
  for (uint64_t m = 20'001; m <= 25'000; ++m) pacer.Hold(m);
  EXPECT_TRUE(wall.sleeps.empty());
}

}  // namespace
