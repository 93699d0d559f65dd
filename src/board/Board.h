// The card's register window: the port map, the one SPI transaction everything on the flash is
// built from, the running FPGA design's identifier and the XT bus reset.
#pragma once
#include <cstdint>

#include "board/FlashGeometry.h"

// The card's register window: the data port and, after it, the register select port.
constexpr uint16_t kCardBasePort = 0x350;
constexpr uint16_t kCardPortCount = 2;

struct BoardPortMap {
  uint16_t BaseAddr = kCardBasePort;  // data port; BaseAddr + 1 selects the register
  uint8_t SpiCtrlReg = 0x15;
  uint8_t SpiDataReg = 0x14;
};
extern BoardPortMap BoardPorts;

constexpr uint8_t FpgaIdReg = 3;
constexpr uint16_t XtResetPort = 0x2A4;  // the XT bus reset line
constexpr uint8_t SpiCsOn = 0xA5;
constexpr uint8_t SpiCsOff = 0x01;
// The keep argument of a transaction: release the flash's chip select at its end (the command
// is complete), or leave the flash selected for the next transaction to go on with the frame.
constexpr int32_t kSpiRelease = 0;
constexpr int32_t kSpiKeepSelected = 1;

// One SPI transaction: writeCount bytes from buf[0..], then readCount bytes into buf[0..].
// Counts above kSpiMaxWrite / kSpiMaxRead are cut and written back. keep is kSpiRelease or
// kSpiKeepSelected.
void PrgSpi_Xfer(int32_t& writeCount, int32_t& readCount, int32_t keep, int32_t* buf);
int32_t GetFpgaId();
// What the card last reported as its running design in this run (GetFpgaId); -1 before the
// first reading.
extern int32_t LastFpgaId;
void XtBusReset(int32_t settleMs);
// Releases the reset line and lets the board settle (start-up and menu entry).
void ReleaseResetLine();
