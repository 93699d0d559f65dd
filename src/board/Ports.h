// The I/O-port access that the board routines use. One object is installed at start-up:
// the x86 port driver for the real card, the board emulator, or a recording fake in tests.
#pragma once
#include <cstdint>

class Ports {
 public:
  virtual ~Ports() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

// The installed port driver. Installing nullptr leaves a driver whose reads give 0xFF and whose
// writes go nowhere, as on an empty bus.
Ports& IoPorts();
void SetPorts(Ports* ports);
