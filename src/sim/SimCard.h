// The emulated card behind the tool's port accesses: the register window (board/CardRegisters.h)
// with its SPI master and receive latch, the FPGA identifier register, the bus reset port and the
// flash chip. Every access costs one modelled microsecond, the clock the chip's busy cycles run on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "board/CardRegisters.h"
#include "board/FlashParts.h"
#include "board/Ports.h"
#include "sim/ChipModel.h"
#include "sim/SimCounters.h"
#include "sim/SpiFlash.h"

namespace sim {

struct SimCardConfig {
  uint32_t jedecId = kW25Q32.Id();
  std::optional<uint8_t> fpgaIdOverride;  // reported by register 3 instead of the loaded design
  bool absent = false;                    // no card: reads give 0xFF, writes go nowhere
  bool noFlash = false;                   // card without its chip: every chip byte reads 0xFF
  bool neverFinishes = false;             // a started write/erase/status write never completes
  std::vector<uint32_t> stuckCells;       // flash bytes that stay 0xFF
  // The design the FPGA runs, carried over from an earlier run on the same card (0xFF: none):
  // the FPGA keeps it until a bus reset. Unset: the card is powered up and loads from the flash.
  std::optional<uint8_t> runningDesign;
};

class SimCard : public Ports {
 public:
  // `flash` holds DescribeChip(config.jedecId).size bytes and outlives the card. Construction is
  // power-up (the FPGA loads its design from the flash), unless the config carries the design
  // the FPGA already runs.
  SimCard(const SimCardConfig& config, uint8_t* flash);
  // Called with the design the FPGA has loaded (0xFF: none), after each bus reset.
  void OnDesignLoaded(std::function<void(uint8_t)> hook) { onLoaded_ = std::move(hook); }
  // The design the FPGA runs (0xFF: none), whatever register 3 is set to report.
  uint8_t RunningDesign() const { return running_; }

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  // Inspection for tests and the statistics file.
  const uint8_t* Flash() const { return flash_; }
  uint8_t StatusRegister() { return chip_.Status(clock_); }
  uint64_t ModelledUs() const { return clock_; }
  // Lets time pass on the card without a bus cycle: a host slower than the card's bus (a trapped
  // port instruction) gives the chip as much time between two accesses as really went by.
  void PassTime(uint64_t us) { clock_ += us; }
  const SimCounters& Counters() const { return counters_; }
  uint8_t FpgaId() const { return fpgaId_; }
  void WriteStats(std::ostream& out) const { WriteCounters(out, counters_, clock_); }

 private:
  uint8_t ReadRegister();
  void WriteRegister(uint8_t value);
  uint8_t Shift(uint8_t mosi, bool driven);
  void ReleaseChip();
  void LoadFpga();
  void Error() { ++counters_.protocolErrors; }

  SimCounters counters_;
  SpiFlash chip_;
  uint8_t* flash_;
  bool absent_;
  bool noFlash_;
  std::optional<uint8_t> fpgaIdOverride_;

  uint64_t clock_ = 0;
  uint8_t selectedRegister_ = 0;
  bool chipSelected_ = false;
  uint32_t frameBytes_ = 0;
  uint8_t latch_ = 0xFF;
  bool resetAsserted_ = false;
  uint8_t fpgaId_ = 0xFF;
  uint8_t running_ = 0xFF;
  std::function<void(uint8_t)> onLoaded_;
};

}  // namespace sim
