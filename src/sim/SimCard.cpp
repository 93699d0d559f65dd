// Port decoding of the emulated card. In() and Out() are the per-access path of every emulated
// run (tens of millions of calls for one full program and verify), so they only switch on the
// port and register and touch plain members.
#include "sim/SimCard.h"

#include "sim/FlashFile.h"
#include "sim/FpgaImage.h"

namespace sim {

SimCard::SimCard(const SimCardConfig& config, uint8_t* flash)
    : chip_(DescribeChip(config.jedecId), flash, counters_),
      flash_(flash),
      absent_(config.absent),
      noFlash_(config.noFlash),
      fpgaIdOverride_(config.fpgaIdOverride) {
  chip_.SetNeverFinishes(config.neverFinishes);
  for (uint32_t address : config.stuckCells) chip_.AddStuckCell(address);
  if (config.runningDesign) {
    running_ = *config.runningDesign;
    fpgaId_ = fpgaIdOverride_ ? *fpgaIdOverride_ : running_;
  } else {
    LoadFpga();
  }
}

uint8_t SimCard::In(uint16_t port) {
  ++clock_;
  ++counters_.portReads;
  if (absent_ || FlashFileLost()) return 0xFF;
  if (port == kCardBasePort) return ReadRegister();
  Error();  // nothing else on the card answers a read
  return 0xFF;
}

void SimCard::Out(uint16_t port, uint8_t value) {
  ++clock_;
  ++counters_.portWrites;
  if (absent_ || FlashFileLost()) return;
  switch (port) {
    case kCardSelectPort:
      selectedRegister_ = value;
      break;
    case kCardBasePort:
      WriteRegister(value);
      break;
    case XtResetPort:
      if (value == kXtResetAssert) {
        resetAsserted_ = true;
      } else if (value == kXtResetRelease) {
        if (resetAsserted_) {
          resetAsserted_ = false;
          // The reconfiguring FPGA takes over the flash bus: an open frame ends here.
          if (chipSelected_) ReleaseChip();
          LoadFpga();
        }
      } else {
        Error();
      }
      break;
    default:
      Error();
      break;
  }
}

uint8_t SimCard::ReadRegister() {
  switch (selectedRegister_) {
    case kSpiDataReg: {
      // The read returns the latch, then clocks the next byte in.
      const uint8_t value = latch_;
      latch_ = Shift(0xFF, false);
      return value;
    }
    case kSpiCtrlReg:
      return latch_;
    case FpgaIdReg:
      return fpgaId_;
    default:
      Error();
      return 0xFF;
  }
}

void SimCard::WriteRegister(uint8_t value) {
  switch (selectedRegister_) {
    case kSpiDataReg:
      latch_ = Shift(value, true);
      break;
    case kSpiCtrlReg:
      if (value == SpiCsOn) {
        if (!chipSelected_) {  // selecting again keeps the frame going
          chipSelected_ = true;
          frameBytes_ = 0;
          ++counters_.frames;
          if (!noFlash_) chip_.Select();
        }
      } else if (value == SpiCsOff) {
        if (chipSelected_) ReleaseChip();
      } else {
        Error();
      }
      break;
    default:  // the identifier register is read-only; nothing else is decoded
      Error();
      break;
  }
}

uint8_t SimCard::Shift(uint8_t mosi, bool driven) {
  if (!chipSelected_) {
    Error();  // the master clocks, but no chip listens; the data line floats high
    return 0xFF;
  }
  if (frameBytes_++ == 0) ++counters_.commands[mosi];
  if (noFlash_) return 0xFF;
  return chip_.Exchange(mosi, driven, clock_);
}

void SimCard::ReleaseChip() {
  chipSelected_ = false;
  if (!noFlash_) chip_.Deselect(clock_);
}

void SimCard::LoadFpga() {
  // The FPGA reads the array itself; without a chip, or while the chip is busy, it reads 0xFF.
  std::optional<uint8_t> loaded;
  if (!noFlash_ && !chip_.Busy(clock_)) loaded = DesignIdFromFlash(flash_, chip_.Chip().size);
  running_ = loaded.value_or(0xFF);
  fpgaId_ = fpgaIdOverride_ ? *fpgaIdOverride_ : running_;
  if (onLoaded_) onLoaded_(running_);
}

}  // namespace sim
