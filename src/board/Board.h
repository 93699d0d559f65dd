// The card's register window: the port map, the one SPI transaction everything on the flash is
// built from, the running FPGA design's identifier and the XT bus reset.
#pragma once
#include <cstdint>

#include "board/CardRegisters.h"
#include "board/FlashGeometry.h"

// The port map start-up sets: the window's data port (BaseAddr + 1 selects the register) and the
// two registers of the SPI master.
struct BoardPortMap {
  uint16_t BaseAddr = kCardBasePort;
  uint8_t SpiCtrlReg = kSpiCtrlReg;
  uint8_t SpiDataReg = kSpiDataReg;
};
extern BoardPortMap BoardPorts;

// The keep argument of a transaction: end the frame (release the flash's chip select, the
// command is complete), or leave the flash selected for the next transaction to go on with it.
constexpr int32_t kSpiEndFrame = 0;
constexpr int32_t kSpiKeepSelected = 1;

// One SPI transaction: writeCount bytes from buf[0..], then readCount bytes into buf[0..].
// Counts above kSpiMaxWrite / kSpiMaxRead are cut and written back. keep is kSpiEndFrame or
// kSpiKeepSelected.
void PrgSpi_Xfer(int32_t& writeCount, int32_t& readCount, int32_t keep, int32_t* buf);
int32_t GetFpgaId();
// What the card last reported as its running design in this run (GetFpgaId); -1 before the
// first reading.
extern int32_t LastFpgaId;
void XtBusReset(int32_t settleMs);
// Releases the reset line and lets the board settle (start-up and menu entry).
void ReleaseResetLine();
