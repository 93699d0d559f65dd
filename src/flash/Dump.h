// The hexadecimal flash view of the service menu: one 256-byte page at a time with a byte
// cursor, address jumps, byte write, save to and load from raw ".BIN" files.
#pragma once
#include <cstdint>
#include <string>

void DumpFlash();
// Leading blanks dropped; an empty text or one over 8 characters ends the program with
// "Too long hexa string!". Non-hex characters count as the digit 0.
int32_t HexToInt(const std::string& text);
