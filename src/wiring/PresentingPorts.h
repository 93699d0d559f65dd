// The port driver as the terminal executables install it: while the program talks to the card
// (status polls, flash reads, erase and program waits) it neither polls keys nor pauses, so the
// terminal is brought up to date and its keys are read from here, within the console's pacing.
#pragma once
#include <cstdint>

#include "board/Ports.h"
#include "platform/TerminalConsole.h"

class PresentingPorts : public PortsInFront {
 public:
  PresentingPorts(Ports& inner, TerminalConsole& console)
      : PortsInFront(inner), console_(console) {}

 private:
  // A look every 64 accesses is well inside the pacing on the card (about 1 us an access) and
  // costs the unpaced emulator nothing measurable.
  static constexpr uint32_t kEvery = 64;
  void BeforeAccess() override {
    if (++count_ % kEvery == 0) console_.WhileBusy();
  }

  TerminalConsole& console_;
  uint32_t count_ = 0;
};
