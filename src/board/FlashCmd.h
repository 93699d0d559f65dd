// The SPI flash command set: identify, write enable, status read and write, read, byte and page
// program, 64 KB sector erase; the check of an identifier against the accepted parts. Writing
// commands poll the status register a bounded number of times and only tell the user about a
// time-out: damage is found by verification.
#pragma once
#include <array>
#include <cstdint>

// The busy poll's limits, counted in status reads. One status read is a transaction of ten port
// accesses; at the card's bus cycle of 1 us an access, a read takes 10 us, so a limit of 100000
// gives up after about 1 s and one of 400000 after about 4 s. Each is well above the longest
// time its command takes on the accepted parts (a sector erase: 3 s at most).
constexpr int32_t kPollWrSta = 100000;   // status reads, about 1 s
constexpr int32_t kPollWrByte = 100000;  // status reads, about 1 s
constexpr int32_t kPollWrPg = 100000;    // status reads, about 1 s
constexpr int32_t kPollErase = 400000;   // status reads, about 4 s
// The page program traces the page on the screen at this address (a debugging aid of the card's
// bring-up, kept because service staff know it).
constexpr int32_t kWrPgTraceAddr = 0x7F1000;

// The three address bytes a command sends, high first: the chips take 24 address bits, and the
// bits above them are dropped.
std::array<int32_t, 3> SplitAddr(int32_t value);
void PrgSpi_RdId(int32_t& mfr, int32_t& type, int32_t& cap);
void PrgSpi_WrEn();
int32_t PrgSpi_RdSta();
void PrgSpi_WrSta(int32_t value);
// The status register values written around a write of the flash (flash/FlashRewrite.h,
// WriteFlash): every block-protect bit clear before it, so that any sector can be erased and
// programmed, and bits 2 to 4 set after it, the whole chip protected again.
constexpr int32_t kFlashUnprotected = 0x00;
constexpr int32_t kFlashProtected = 0x1C;
// Reads count bytes (at most kSpiMaxRead, written back) at addr into buf[0..count-1]; buf
// holds >= 4.
void PrgSpi_RdData(int32_t addr, int32_t& count, int32_t* buf);
void PrgSpi_WrByte(int32_t addr, int32_t value);
// Programs the kFlashPageSize (256) bytes in page[]; page is left as it was.
void PrgSpi_WrPg(int32_t addr, const int32_t* page);
void PrgSpi_Erase(int32_t addr);
// Whether the identifier is one of the accepted parts (board/FlashParts.h).
bool ValidFlashId(int32_t mfr, int32_t type, int32_t cap);
