// x86 port I/O through ioperm, limited to the card's ports.
#include "platform/HwPorts.h"

#include <cerrno>
#include <fstream>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#include <unistd.h>
#define QELBAS_HAVE_PORT_IO 1
#endif

namespace {
class HwPorts : public Ports {
 public:
  explicit HwPorts(bool granted) : granted_(granted) {}
  uint8_t In(uint16_t port) override {
#ifdef QELBAS_HAVE_PORT_IO
    if (granted_) return inb(port);
#endif
    (void)port;
    return 0xFF;
  }
  void Out(uint16_t port, uint8_t value) override {
#ifdef QELBAS_HAVE_PORT_IO
    if (granted_) outb(value, port);
#endif
    (void)port;
    (void)value;
  }

 private:
  bool granted_;
};

bool KernelLockedDown() {
  std::ifstream f("/sys/kernel/security/lockdown");
  std::string text;
  std::getline(f, text);
  return text.find("[integrity]") != std::string::npos ||
         text.find("[confidentiality]") != std::string::npos;
}
}  // namespace

std::unique_ptr<Ports> OpenHwPorts(std::string& notice) {
  notice.clear();
#ifdef QELBAS_HAVE_PORT_IO
  if (ioperm(0x350, 2, 1) == 0 && ioperm(0x2A4, 1, 1) == 0) return std::make_unique<HwPorts>(true);
  if (KernelLockedDown())
    notice = "No port access (kernel lockdown): the card is not reached.";
  else if (geteuid() != 0)
    notice = "No port access (not root, no CAP_SYS_RAWIO): the card is not reached.";
  else
    notice = "No port access (CAP_SYS_RAWIO missing): the card is not reached.";
#else
  notice = "No port access on this machine: the card is not reached.";
#endif
  return std::make_unique<HwPorts>(false);
}
