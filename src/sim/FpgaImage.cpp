// Header check of the configuration image the FPGA loads at power-up and after a bus reset.
#include "sim/FpgaImage.h"

namespace sim {
namespace {

constexpr size_t kSyncAt = 31;   // 0xFF then 0x6A
constexpr size_t kCrcFrom = 33;  // 40 bytes covered by the CRC
constexpr size_t kCrcLength = 40;
constexpr size_t kCrcAt = 73;  // low byte, then high byte
constexpr size_t kDesignIdAt = 0x100;

// One byte into a CRC-16/MODBUS.
uint16_t Crc16ModbusStep(uint16_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  return crc;
}

uint8_t ImageByte(const uint8_t* flash, size_t at) {
  return ReverseBits(flash[at]);
}

// A bitstream that describes itself must be there whole: its length inside the chip and its
// CRC matching, as the FPGA's own checks of each frame would fail on a cut-off or torn image.
bool BitstreamIntact(const uint8_t* flash, size_t size) {
  for (size_t i = 0; i < 4; ++i)
    if (ImageByte(flash, kBitstreamTagAt + i) != static_cast<uint8_t>(kBitstreamTag[i]))
      return true;  // nothing to check by
  uint32_t length = 0;
  for (size_t i = 0; i < 4; ++i)
    length |= static_cast<uint32_t>(ImageByte(flash, kBitstreamLengthAt + i)) << (8 * i);
  if (length < kFpgaHeaderBytes || length > size) return false;
  uint16_t crc = 0xFFFF;
  for (size_t i = kBitstreamCrcFrom; i < length; ++i)
    crc = Crc16ModbusStep(crc, ImageByte(flash, i));
  const uint16_t stored = ImageByte(flash, kBitstreamCrcAt) |
                          static_cast<uint16_t>(ImageByte(flash, kBitstreamCrcAt + 1) << 8);
  return crc == stored;
}
}  // namespace

uint8_t ReverseBits(uint8_t value) {
  value = static_cast<uint8_t>((value & 0xF0) >> 4 | (value & 0x0F) << 4);
  value = static_cast<uint8_t>((value & 0xCC) >> 2 | (value & 0x33) << 2);
  value = static_cast<uint8_t>((value & 0xAA) >> 1 | (value & 0x55) << 1);
  return value;
}

uint16_t Crc16Modbus(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) crc = Crc16ModbusStep(crc, data[i]);
  return crc;
}

std::optional<uint8_t> DesignIdFromFlash(const uint8_t* flash, size_t size) {
  if (size < kFpgaHeaderBytes) return std::nullopt;
  if (ReverseBits(flash[kSyncAt]) != 0xFF || ReverseBits(flash[kSyncAt + 1]) != 0x6A) {
    return std::nullopt;
  }
  uint8_t body[kCrcLength];
  for (size_t i = 0; i < kCrcLength; ++i) body[i] = ReverseBits(flash[kCrcFrom + i]);
  const uint16_t stored =
      ReverseBits(flash[kCrcAt]) | static_cast<uint16_t>(ReverseBits(flash[kCrcAt + 1]) << 8);
  if (Crc16Modbus(body, kCrcLength) != stored) return std::nullopt;
  if (!BitstreamIntact(flash, size)) return std::nullopt;
  return ReverseBits(flash[kDesignIdAt]);
}

}  // namespace sim
