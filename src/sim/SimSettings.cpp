// Parsing and checking of the emulator's environment settings.
#include "sim/SimSettings.h"

#include <cstdlib>
#include <string_view>

#include "sim/ChipModel.h"

namespace sim {
namespace {

// Turns the environment variables into one settings object, reading each through a lookup function
// so that the same parsing runs on the real environment or on supplied values. An unset variable
// and an empty one are treated alike and keep the default. The chip id is parsed before the fault
// list, because stuck addresses are checked against that chip's size. The first bad value stops
// the parse with a message quoting the variable and its text.
bool ParseHex(std::string_view text, size_t minDigits, size_t maxDigits, uint32_t& value) {
  if (text.size() < minDigits || text.size() > maxDigits) return false;
  value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Each digit shifts in four bits, so "1F00" gives 0x1F00. The callers allow at most 8 digits,
    // which just fills 32 bits; a larger limit would silently push out the leading digits.
    value = value << 4 | digit;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Bad(const char* variable, std::string_view value, const std::string& why) {
  return std::string(variable) + "=\"" + std::string(value) + "\": " + why;
}

// Entries take effect as they are read, so a failure leaves the earlier ones set in `card`.
bool ParseFaults(std::string_view text, uint32_t chipSize, SimCardConfig& card,
                 std::string& error) {
  constexpr const char* kVar = "QELBAS_SIM_FAULTS";
  const std::string_view whole = text;
  while (true) {
    const size_t comma = text.find(',');
    // Without a comma the count is npos, and substr then takes the whole remainder as the last
    // item.
    const std::string_view item = Trim(text.substr(0, comma));
    if (item == "absent") {
      card.absent = true;
    } else if (item == "noflash") {
      card.noFlash = true;
    } else if (item == "busy") {
      card.neverFinishes = true;
    } else if (item.substr(0, 6) == "stuck=") {
      std::string_view hex = item.substr(6);
      // The prefix goes before the digits are counted, so a bare "0x" fails for lack of a digit.
      if (hex.substr(0, 2) == "0x" || hex.substr(0, 2) == "0X") hex.remove_prefix(2);
      uint32_t address;
      if (!ParseHex(hex, 1, 8, address)) {
        error = Bad(kVar, whole, "stuck= needs a hex address, e.g. stuck=1F00");
        return false;
      }
      // The chip model masks addresses to its size, so an unchecked 400000 on a 4 MB chip would
      // land on cell 0.
      if (address >= chipSize) {
        error = Bad(kVar, whole,
                    "stuck address " + std::string(hex) + " lies outside the chip (size " +
                        std::to_string(chipSize) + " bytes)");
        return false;
      }
      card.stuckCells.push_back(address);
    } else if (item.empty()) {
      error = Bad(kVar, whole, "empty entry in the list");
      return false;
    } else {
      error = Bad(kVar, whole,
                  "unknown fault \"" + std::string(item) +
                      "\"; expected a comma-separated list of absent, noflash, busy, stuck=ADDR");
      return false;
    }
    // Tested before stepping past the comma, since npos + 1 wraps to 0 and the loop would never
    // advance. A trailing comma, as in "busy,", brings one more round with an empty item, which is
    // rejected.
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

bool ParseSimSettings(const EnvLookup& lookup, const std::string& exeDir, SimSettings& out,
                      std::string& error) {
  auto get = [&](const char* name) -> std::string_view {
    const char* value = lookup(name);
    return value ? std::string_view(value) : std::string_view();
  };
  out = SimSettings{};

  if (const std::string_view chip = get("QELBAS_SIM_CHIP"); !chip.empty()) {
    uint32_t id;
    if (!ParseHex(chip, 6, 6, id)) {
      error = Bad("QELBAS_SIM_CHIP", chip, "expected a JEDEC id of six hex digits, e.g. EF4016");
      return false;
    }
    // The low byte is the capacity code: EF4016 gives 0x16, within the hexadecimal range 10 to 18.
    const uint32_t capacity = id & 0xFF;
    if (capacity < kMinCapacityCode || capacity > kMaxCapacityCode) {
      error = Bad("QELBAS_SIM_CHIP", chip,
                  "capacity code (last two digits) must be 10 to 18 (64 KB to 16 MB)");
      return false;
    }
    out.card.jedecId = id;
  }

  if (const std::string_view fpga = get("QELBAS_SIM_FPGA_ID"); !fpga.empty()) {
    uint32_t id;
    if (!ParseHex(fpga, 2, 2, id)) {
      error = Bad("QELBAS_SIM_FPGA_ID", fpga, "expected two hex digits, e.g. 5A");
      return false;
    }
    out.card.fpgaIdOverride = static_cast<uint8_t>(id);
  }

  if (const std::string_view faults = get("QELBAS_SIM_FAULTS"); !faults.empty()) {
    if (!ParseFaults(faults, DescribeChip(out.card.jedecId).size, out.card, error)) return false;
  }

  // "0" skips the block just as an unset variable does, leaving pace at its default of false.
  if (const std::string_view pace = get("QELBAS_SIM_PACE"); !pace.empty() && pace != "0") {
    if (pace != "1") {
      error = Bad("QELBAS_SIM_PACE", pace,
                  "expected 1 (the card's own time) or 0 (as fast as the host allows)");
      return false;
    }
    out.pace = true;
  }

  const std::string_view flash = get("QELBAS_SIM_FLASH");
  if (!flash.empty()) {
    out.flashPath = std::string(flash);
    out.flashFromVariable = true;
  } else {
    // An empty `exeDir` gives "./QelBas_Sim.flash", relative to the working folder instead of the
    // filesystem root.
    out.flashPath = (exeDir.empty() ? std::string(".") : exeDir) + "/QelBas_Sim.flash";
  }
  out.statsPath = std::string(get("QELBAS_SIM_STATS"));
  return true;
}

bool ReadSimSettings(const std::string& exeDir, SimSettings& out, std::string& error) {
  return ParseSimSettings([](const char* name) { return std::getenv(name); }, exeDir, out, error);
}

}  // namespace sim
