// The port driver as the terminal executables install it: while the program talks to the card
// (status polls, flash reads, erase and program waits) it neither polls keys nor pauses, so the
// terminal is brought up to date from here, within the console's output pacing.
#pragma once
#include <cstdint>

#include "board/Ports.h"
#include "platform/TerminalConsole.h"

class PresentingPorts : public Ports {
 public:
  PresentingPorts(Ports& inner, TerminalConsole& console) : inner_(inner), console_(console) {}
  uint8_t In(uint16_t port) override {
    Tick();
    return inner_.In(port);
  }
  void Out(uint16_t port, uint8_t value) override {
    Tick();
    inner_.Out(port, value);
  }

 private:
  // A look every 64 accesses is well inside the pacing on the card (about 1 us an access) and
  // costs the unpaced emulator nothing measurable.
  static constexpr uint32_t kEvery = 64;
  void Tick() {
    if (++count_ % kEvery == 0) console_.PresentIfDue();
  }

  Ports& inner_;
  TerminalConsole& console_;
  uint32_t count_ = 0;
};
