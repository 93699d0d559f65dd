// Writing bytes into the flash page by page: the one page loop that programming the image and
// the dump viewer's load share.
#pragma once
#include <cstdint>

#include "board/FlashCmd.h"

// Runs body with the flash's block protection lifted: status 0 before it, 0x1C after it. A
// program end inside body leaves before the 0x1C.
template <class Body>
void WithProtectionLifted(Body body) {
  PrgSpi_WrSta(0x00);
  body();
  PrgSpi_WrSta(0x1C);
}

// Programs count bytes from address on, one page-program command per piece. A piece never
// crosses a page boundary (a page program wraps inside its page), so byte k lands at address + k
// wherever the run starts; the rest of the page buffer is 0xFF, which programs nothing. Before a
// piece, the 64 KB sector its address falls in is erased, unless it was the last one erased,
// and "Erase sector: " with its address is shown on row 23. byteMap, when given, turns each byte
// into the value programmed. Protection must already be lifted.
void ProgramPages(int32_t address, const uint8_t* bytes, int64_t count,
                  const int32_t* byteMap = nullptr);
