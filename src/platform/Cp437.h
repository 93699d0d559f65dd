// The PC character set (code page 437) in Unicode: the screen's bytes are shown through it on a
// UTF-8 terminal, and typed UTF-8 characters are turned back into its bytes.
#pragma once
#include <cstdint>
#include <string>

// The glyph of a screen byte. The control range shows its PC glyphs; byte 0 and byte 0xFF (the
// PC's blank characters) show as a plain space.
char32_t Cp437ToUnicode(uint8_t byte);
// The byte for a character typed at the keyboard, or -1 when the PC set has none. Only printable
// characters are found: the PC's control-range glyphs are not keys.
int UnicodeToCp437(char32_t cp);
void AppendUtf8(std::string& out, char32_t cp);
