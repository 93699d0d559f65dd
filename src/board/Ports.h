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

// A port driver placed in front of another: it does its own work before every access and then
// passes the access on unchanged (bringing the screen up to date, keeping a clock).
class PortsInFront : public Ports {
 public:
  explicit PortsInFront(Ports& inner) : inner_(inner) {}
  uint8_t In(uint16_t port) override {
    BeforeAccess();
    return inner_.In(port);
  }
  void Out(uint16_t port, uint8_t value) override {
    BeforeAccess();
    inner_.Out(port, value);
  }

 protected:
  virtual void BeforeAccess() = 0;

 private:
  Ports& inner_;
};

// The installed port driver. Installing nullptr leaves a driver whose reads give 0xFF and whose
// writes go nowhere, as on an empty bus.
Ports& IoPorts();
void SetPorts(Ports* ports);
