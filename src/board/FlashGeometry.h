// The flash's geometry as the tool and the emulated chip both see it: the page one program
// command writes, the sector one erase command clears, and the 24 address bits the chips take;
// and the sizes the card's SPI transactions are cut into.
#pragma once
#include <cstdint>

constexpr int32_t kFlashPageSize = 256;          // bytes written by one page program
constexpr int32_t kFlashSectorSize = 64 * 1024;  // bytes cleared by one sector erase
constexpr int32_t kFlashPagesPerSector = kFlashSectorSize / kFlashPageSize;
constexpr int32_t kFlashAddressMask = 0xFFFFFF;  // the 24 address bits a command carries
// The sector of an address: every address bit above the sector's own.
constexpr int32_t kFlashSectorMask = kFlashAddressMask & ~(kFlashSectorSize - 1);
static_assert(kFlashSectorMask == 0xFF0000);

// The most bytes one SPI transaction writes and reads (PrgSpi_Xfer cuts longer counts).
constexpr int32_t kSpiMaxWrite = 60;
constexpr int32_t kSpiMaxRead = 63;
// The reads of the flash: the verification reads 62 bytes at a time; the self-test's check and
// the dump's save read 32, a page in eight reads.
constexpr int32_t kCmpChunk = 62;
constexpr int32_t kPageReadChunk = 32;
static_assert(kCmpChunk <= kSpiMaxRead && kPageReadChunk <= kSpiMaxRead);
static_assert(kFlashPageSize % kPageReadChunk == 0);
