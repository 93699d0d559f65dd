// Port access sequences of the register window. The register selection and the chip select are
// shared hardware state, so every operation selects what it needs before touching the data port.
#include "board/Board.h"

#include "board/Ports.h"
#include "console/Console.h"
#include "console/DestructivePhase.h"

BoardPortMap BoardPorts;
int32_t LastFpgaId = -1;

void PrgSpi_Xfer(int32_t& writeCount, int32_t& readCount, int32_t keep, int32_t* buf) {
  if (writeCount > kSpiMaxWrite) writeCount = kSpiMaxWrite;
  if (readCount > kSpiMaxRead) readCount = kSpiMaxRead;
  Ports& io = IoPorts();
  const uint16_t data = BoardPorts.BaseAddr;
  const uint16_t select = static_cast<uint16_t>(BoardPorts.BaseAddr + 1);
  io.Out(select, BoardPorts.SpiCtrlReg);
  io.Out(data, SpiCsOn);
  io.Out(select, BoardPorts.SpiDataReg);
  for (int32_t i = 0; i < writeCount; ++i) io.Out(data, static_cast<uint8_t>(buf[i]));
  io.Out(select, BoardPorts.SpiDataReg);
  if (readCount != 0) {
    // The first read only clocks the first byte into the receive latch.
    io.In(data);
    for (int32_t i = 1; i <= readCount; ++i) {
      // The last byte is taken from the control register so that no further byte is clocked.
      if (i == readCount) io.Out(select, BoardPorts.SpiCtrlReg);
      buf[i - 1] = io.In(data);
    }
  }
  if (keep == kSpiEndFrame) {
    io.Out(select, BoardPorts.SpiCtrlReg);
    io.Out(data, SpiCsOff);
  }
}

int32_t GetFpgaId() {
  IoPorts().Out(static_cast<uint16_t>(BoardPorts.BaseAddr + 1), FpgaIdReg);
  LastFpgaId = IoPorts().In(BoardPorts.BaseAddr);
  return LastFpgaId;
}

void XtBusReset(int32_t settleMs) {
  {
    // A stop signal never leaves the card held in reset: it waits for the line's release.
    HoldStopSignals pulse;
    IoPorts().Out(XtResetPort, kXtResetAssert);
    Con().CardPause(10);
    IoPorts().Out(XtResetPort, kXtResetRelease);
  }
  Con().CardPause(settleMs);
}

void ReleaseResetLine() {
  IoPorts().Out(XtResetPort, kXtResetRelease);
  Con().CardPause(750);
}
