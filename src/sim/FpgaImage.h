// How the card's FPGA recognises a configuration image at the start of the flash, and the
// design identifier it then runs. The image holds every byte with its bit order reversed, so
// the fields are checked on bit-reversed flash bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim {

uint8_t ReverseBits(uint8_t value);
// CRC-16/MODBUS: preset 0xFFFF, reflected polynomial 0xA001, no final xor.
uint16_t Crc16Modbus(const uint8_t* data, size_t length);

// Bytes of flash the FPGA looks at.
constexpr size_t kFpgaHeaderBytes = 0x101;

// The design identifier of the image in `flash`, or nothing when the header is not valid.
std::optional<uint8_t> DesignIdFromFlash(const uint8_t* flash, size_t size);

}  // namespace sim
