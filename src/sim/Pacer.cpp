// The pacing rule and the real clock behind it.
#include "sim/Pacer.h"

#include <time.h>

namespace sim {
namespace {
uint64_t SteadyUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

void SleepUs(uint64_t us) {
  timespec left{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
  while (nanosleep(&left, &left) != 0) {
  }
}
}  // namespace

Pacer::Pacer() : Pacer(SteadyUs, SleepUs) {}

void Pacer::Hold(uint64_t modelledUs) {
  const uint64_t now = clock_();
  if (!started_ || now > offset_ + modelledUs + kIdleUs) {
    // The first access, or the first after the card sat idle: the card's time runs from now.
    started_ = true;
    offset_ = now - modelledUs;
    return;
  }
  const uint64_t due = offset_ + modelledUs;
  if (now >= due) return;
  // Ahead of the card: wait for it, and a batch more, which the following accesses use up.
  sleep_(due - now + kBatchUs);
}

}  // namespace sim
