// Holding the emulated card to the card's own clock: a port access does not complete before the
// wall clock has caught up with the card's modelled time, so a run lasts as long as on the card
// and the screen can be watched while the flash is busy.
#pragma once
#include <cstdint>
#include <functional>

#include "board/Ports.h"
#include "sim/SimCard.h"

namespace sim {

class Pacer {
 public:
  // Wall-clock microseconds from a steady clock, and a sleep of the given microseconds.
  using Clock = std::function<uint64_t()>;
  using Sleep = std::function<void(uint64_t us)>;

  // The card sleeps in batches of this length rather than once per access, so that the host's
  // processor stays idle while a paced run goes on.
  static constexpr uint64_t kBatchUs = 1000;
  // A card left alone longer than this (the program waits on the operator) starts its clock
  // afresh: the idle time is not made up for by running the following accesses unpaced.
  static constexpr uint64_t kIdleUs = 50'000;

  Pacer(Clock clock, Sleep sleep) : clock_(std::move(clock)), sleep_(std::move(sleep)) {}
  // The real steady clock and nanosleep.
  Pacer();

  // Returns once the wall clock has reached the card's modelled time `modelledUs`.
  void Hold(uint64_t modelledUs);

 private:
  Clock clock_;
  Sleep sleep_;
  bool started_ = false;
  uint64_t offset_ = 0;  // wall time of modelled time 0
};

// The emulated card behind a pacer: every access completes no earlier than on the card.
class PacedCard : public Ports {
 public:
  PacedCard(SimCard& card, Pacer& pacer) : card_(card), pacer_(pacer) {}
  uint8_t In(uint16_t port) override {
    const uint8_t value = card_.In(port);
    pacer_.Hold(card_.ModelledUs());
    return value;
  }
  void Out(uint16_t port, uint8_t value) override {
    card_.Out(port, value);
    pacer_.Hold(card_.ModelledUs());
  }

 private:
  SimCard& card_;
  Pacer& pacer_;
};

}  // namespace sim
