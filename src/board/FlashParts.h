// The SPI flash parts the tool accepts on the card and the command opcodes it sends them. The
// emulator takes its identifiers and opcodes from here too, so that what the tool accepts and
// what the emulated card answers are written once.
#pragma once
#include <array>
#include <cstdint>

#include "board/FlashGeometry.h"

// The opcodes of the common SPI NOR command set: those the tool uses, and write disable, which
// the tool never sends but the emulated chip decodes.
namespace SpiOp {
constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kPageProgram = 0x02;  // a byte program is a page program of one byte
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kReadId = 0x9F;
constexpr uint8_t kSectorErase = 0xD8;  // one sector, kFlashSectorSize bytes
}  // namespace SpiOp

// One flash part: the three bytes it answers to the identify command, and its size.
struct FlashPart {
  const char* name;
  uint8_t manufacturer;
  uint8_t memoryType;
  uint8_t capacity;
  uint32_t size;  // bytes
  // The identifier as one number: manufacturer << 16 | memory type << 8 | capacity.
  constexpr uint32_t Id() const {
    return uint32_t{manufacturer} << 16 | uint32_t{memoryType} << 8 | capacity;
  }
};

constexpr FlashPart kM25P32 = {"M25P32", 0x20, 0x20, 0x16, 4u << 20};
constexpr FlashPart kN25Q128 = {"N25Q128", 0x20, 0xBA, 0x18, 16u << 20};
constexpr FlashPart kW25Q32 = {"W25Q32", 0xEF, 0x40, 0x16, 4u << 20};

// The parts the card is fitted with; any other identifier is refused before the flash is touched.
constexpr std::array<FlashPart, 3> kAcceptedFlash = {kM25P32, kN25Q128, kW25Q32};
