// Port I/O on the real card (Linux on x86).
#pragma once
#include <memory>
#include <string>

#include "board/Ports.h"

// Asks the kernel for exactly the card's ports (0x350-0x351 and 0x2A4). Without the grant the
// driver reads 0xFF and writes nowhere, as an empty bus would, and notice says why.
std::unique_ptr<Ports> OpenHwPorts(std::string& notice);
