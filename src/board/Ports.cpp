// Holder of the installed port driver.
#include "board/Ports.h"

namespace {
class EmptyBus : public Ports {
 public:
  uint8_t In(uint16_t) override { return 0xFF; }
  void Out(uint16_t, uint8_t) override {}
};
EmptyBus emptyBus;
Ports* installed = &emptyBus;
}  // namespace

Ports& IoPorts() {
  return *installed;
}
void SetPorts(Ports* ports) {
  installed = ports ? ports : &emptyBus;
}
