// Port I/O on the real card (Linux on x86).
#pragma once
#include <memory>
#include <string>

#include "board/Ports.h"

// Asks the kernel for exactly the card's ports (0x350-0x351 and 0x2A4). Without the grant there
// is no card to talk to: nullptr is returned with one line in `error` that says why (as the
// kernel's answer tells) and how to grant the access.
std::unique_ptr<Ports> OpenHwPorts(std::string& error);

// Gives up every capability the process holds: once the ports are granted nothing more is
// needed. False with the reason in `error` when the kernel refuses.
bool DropCapabilities(std::string& error);
