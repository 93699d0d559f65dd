// x86 port I/O through ioperm, limited to the card's ports, and the capability drop after it.
#include "platform/HwPorts.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QELBAS_HAVE_PORT_IO 1
#endif

#include "board/CardRegisters.h"
#include "platform/ExePath.h"

namespace {
#ifdef QELBAS_HAVE_PORT_IO
class HwPorts : public Ports {
 public:
  uint8_t In(uint16_t port) override { return inb(port); }
  void Out(uint16_t port, uint8_t value) override { outb(value, port); }
};
#endif

// The lockdown mode when the kernel is locked down ("integrity" or "confidentiality"), else "".
std::string LockdownMode() {
  std::ifstream f("/sys/kernel/security/lockdown");
  std::string text;
  std::getline(f, text);
  for (const char* mode : {"integrity", "confidentiality"})
    if (text.find(std::string("[") + mode + "]") != std::string::npos) return mode;
  return "";
}

// The executable the capability command names: its own path, its name when that cannot be read.
std::string ExecutableForCommand() {
  const std::string exe = ExecutablePath();
  return exe.empty() ? std::string("QelBas_SPI") : exe;
}

std::string RefusalText(int err) {
  const std::string head = "no access to the card's I/O ports (0x350-0x351, 0x2A4): ";
  if (err == EPERM) {
    if (const std::string mode = LockdownMode(); !mode.empty())
      return head + "the kernel is locked down (" + mode +
             "), which forbids port I/O; start the machine without lockdown (e.g. Secure Boot "
             "off) to use the card.";
    if (geteuid() != 0)
      return head +
             "not root and no CAP_SYS_RAWIO; run it as root, or grant it once with: "
             "sudo setcap cap_sys_rawio+ep " +
             ExecutableForCommand();
    return head +
           "running as root without CAP_SYS_RAWIO (e.g. in a container); run it where root "
           "holds CAP_SYS_RAWIO.";
  }
  return head + "port I/O is not available on this kernel or machine (" + std::strerror(err) + ").";
}
}  // namespace

std::unique_ptr<Ports> OpenHwPorts(std::string& error) {
  error.clear();
#ifdef QELBAS_HAVE_PORT_IO
  if (ioperm(kCardBasePort, kCardPortCount, 1) == 0 && ioperm(XtResetPort, 1, 1) == 0)
    return std::make_unique<HwPorts>();
  error = RefusalText(errno);
#else
  error = RefusalText(ENOSYS);
#endif
  return nullptr;
}

bool DropCapabilities(std::string& error) {
  // The bounding set first, while CAP_SETPCAP may still be held; without it the bounding set
  // stays as it is, which grants nothing by itself.
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, data) != 0) {
    error = std::string("cannot give up the process's capabilities: ") + std::strerror(errno);
    return false;
  }
  return true;
}
