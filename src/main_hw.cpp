// QelBas_SPI: the tool on the real card through the x86 I/O ports.
#include "platform/AppMain.h"
#include "platform/HwPorts.h"

int main(int argc, char** argv) {
  std::string notice;
  auto ports = OpenHwPorts(notice);
  return RunToolOnTerminal(argc, argv, *ports, notice);
}
