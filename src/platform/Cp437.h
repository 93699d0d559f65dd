// The PC character set (code page 437) in Unicode: the screen's bytes are shown through it on a
// UTF-8 terminal (or as ASCII stand-ins on any other), and typed UTF-8 characters are turned back
// into its bytes.
#pragma once
#include <cstdint>
#include <string>

#include "files/Utf8.h"  // AppendUtf8: the glyphs are written out as UTF-8

// The glyph of a screen byte. The control range shows its PC glyphs; byte 0 and byte 0xFF (the
// PC's blank characters) show as a plain space.
char32_t Cp437ToUnicode(uint8_t byte);
// The byte for a character typed at the keyboard, or -1 when the PC set has none. Only printable
// characters are found: the PC's control-range glyphs are not keys.
int UnicodeToCp437(char32_t cp);
// A plain ASCII stand-in for a screen byte, for a terminal whose character set is not UTF-8:
// box drawing as + - | =, blocks as #, accented letters as their base letter. Bytes 0x20-0x7E
// stay themselves.
char Cp437ToAscii(uint8_t byte);
