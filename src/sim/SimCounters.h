// What the emulated card counts while the tool drives it: bus accesses, chip-select frames,
// commands per opcode, started flash operations and every access the card or chip rejects.
// Plain fields so that the per-access path only increments memory.
#pragma once
#include <array>
#include <cstdint>
#include <ostream>

namespace sim {

struct SimCounters {
  uint64_t portReads = 0;
  uint64_t portWrites = 0;
  uint64_t frames = 0;
  std::array<uint64_t, 256> commands{};  // by opcode, the first byte of each frame
  uint64_t sectorErases = 0;
  uint64_t pagePrograms = 0;
  uint64_t protocolErrors = 0;
};

// One "name value" line per counter; commands appear as cmd_XX only for opcodes seen.
void WriteCounters(std::ostream& out, const SimCounters& counters, uint64_t modelledUs);

}  // namespace sim
