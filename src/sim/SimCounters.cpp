// Writes the card's counters in the line format the statistics file uses.
#include "sim/SimCounters.h"

#include <cstdio>

namespace sim {

// Emits the counters in a fixed order, bus totals first and rejected accesses last, with the 256
// opcode slots walked in ascending order between them.
void WriteCounters(std::ostream& out, const SimCounters& counters, uint64_t modelledUs) {
  out << "port_reads " << counters.portReads << '\n';
  out << "port_writes " << counters.portWrites << '\n';
  out << "frames " << counters.frames << '\n';
  for (int opcode = 0; opcode < 256; ++opcode) {
    if (counters.commands[opcode] == 0) continue;
    // Four characters of prefix, two hex digits and the terminator need 7 bytes, so opcode 5 fits
    // as cmd_05.
    char name[8];
    std::snprintf(name, sizeof name, "cmd_%02X", opcode);
    out << name << ' ' << counters.commands[opcode] << '\n';
  }
  out << "sector_erases " << counters.sectorErases << '\n';
  out << "page_programs " << counters.pagePrograms << '\n';
  out << "modelled_us " << modelledUs << '\n';
  out << "protocol_errors " << counters.protocolErrors << '\n';
}

}  // namespace sim
