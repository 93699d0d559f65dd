// Writing bytes into the flash page by page: the one page loop that programming the image and
// the dump viewer's load share.
#pragma once
#include <cstdint>

// Programs count bytes from address on, one page-program command per piece. A piece never
// crosses a page boundary (a page program wraps inside its page), so byte k lands at address + k
// wherever the run starts; the rest of the page buffer is 0xFF, which programs nothing. Before a
// piece, the 64 KB sector its address falls in is erased, unless it was the last one erased,
// and "Erase sector: " with its address is shown on row 23. byteMap, when given, turns each byte
// into the value programmed. Called inside WriteFlash (flash/FlashRewrite.h): the marker is
// written and the protection lifted.
void ProgramPages(int32_t address, const uint8_t* bytes, int64_t count,
                  const int32_t* byteMap = nullptr);
