// Verification: reading the flash back and comparing it with the image window.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "board/FlashGeometry.h"
#include "flash/Report.h"

constexpr int32_t kMismatchListLimit = 999;

// condition kSkipSameDesign skips the check when the board already runs RbfID (flash/Report.h).
// Returns the number of mismatching bytes (0 when skipped), or 1 when no accepted flash was found.
//
// checked, when given, is called with that number as soon as it is known: after the comparison
// and its report lines, before the failure line or the pause that follow. A command that wrote
// the flash ends its destructive phase there, so that a stop signal held during the write is
// honoured before anything waits for a key, and one that comes later ends the program at once.
int32_t ChkFlash(int32_t condition, int32_t screen, int32_t log,
                 const std::function<void(int32_t errors)>& checked = {});
int32_t PrgSpi_CmpBuffer(const std::vector<uint8_t>& buffer, int32_t count, int32_t first,
                         int32_t address, int32_t screen, int32_t log);
