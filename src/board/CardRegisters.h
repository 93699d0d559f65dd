// The card's register window as the tool drives it and the emulated card decodes it: the two
// ports of the window, the registers behind them, the values of the SPI control register, and
// the bus reset port beside the window. Both sides take every value from here, as they take the
// flash opcodes from FlashParts.h, so that they cannot drift apart; and since the emulator is
// what judges the tool, a test holds each value to the card's documentation on its own.
#pragma once
#include <cstdint>

// The register window: the data port and, after it, the register select port. A register number
// written to the select port makes every following access of the data port reach that register.
constexpr uint16_t kCardBasePort = 0x350;
constexpr uint16_t kCardSelectPort = kCardBasePort + 1;
constexpr uint16_t kCardPortCount = 2;

// The registers behind the window.
constexpr uint8_t kSpiCtrlReg = 0x15;  // the flash's chip select; a read gives the receive latch
constexpr uint8_t kSpiDataReg = 0x14;  // a write shifts a byte out, a read the next byte in
constexpr uint8_t FpgaIdReg = 3;       // the running FPGA design's identifier (read-only)

// The values written to the SPI control register: open a frame (the flash is selected; again
// while selected, the frame goes on) and close it (the flash is released).
constexpr uint8_t SpiCsOn = 0xA5;
constexpr uint8_t SpiCsOff = 0x01;

// The XT bus reset line, outside the window: 0xFF asserts it, 0 releases it, and the card starts
// again, loading its FPGA design from the flash.
constexpr uint16_t XtResetPort = 0x2A4;
constexpr uint8_t kXtResetAssert = 0xFF;
constexpr uint8_t kXtResetRelease = 0x00;
