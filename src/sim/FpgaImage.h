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

// The description of the whole bitstream that an image's header may carry, in image bit order
// at these offsets: the letters "QBIT", the bitstream's length in bytes from offset 0 (32 bits,
// low byte first), and the CRC-16/MODBUS of its bytes from kBitstreamCrcFrom to its end (low
// byte first). The FPGA then configures only from a bitstream that is there whole and intact.
// The synthetic images of the tests and the demo carry it; an image without it can be checked
// by its header alone.
constexpr char kBitstreamTag[] = "QBIT";  // its four letters, without the terminating zero
constexpr size_t kBitstreamTagAt = 44;
constexpr size_t kBitstreamLengthAt = 48;
constexpr size_t kBitstreamCrcAt = 52;
constexpr size_t kBitstreamCrcFrom = 75;

// The design identifier of the image in `flash`, or nothing when the FPGA could not configure
// from it: no valid header, or a bitstream that is not complete and intact.
std::optional<uint8_t> DesignIdFromFlash(const uint8_t* flash, size_t size);

}  // namespace sim
