// Programming the image window into the flash, bit-reversed, from flash address 0.
#pragma once
#include <cstdint>
#include <vector>

#include "flash/Report.h"

extern int32_t BitRevTable[256];

void InitBitRevTable();
// condition kSkipSameDesign skips programming when the board already runs RbfID, kSkipSameContent
// only when the flash also holds the image already (flash/Report.h).
// Returns 0 when programming ran or was skipped, 1 when no accepted flash was found.
int32_t PrgFlash(int32_t condition, int32_t screen, int32_t log);
void PrgSpi_WrBuffer(const std::vector<uint8_t>& buffer, int32_t count, int32_t first,
                     int32_t address);
