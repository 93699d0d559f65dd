// Small text rules shared by the readers of the system: lines of a text file end at CR, LF or
// CR LF; hexadecimal digits are 0-9, A-F and a-f when read, and capitals when written.
#pragma once
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

// Reads the next line without its end; false at the end of the file.
bool ReadTextLine(std::istream& in, std::string& line);
// The value of one hexadecimal digit, -1 for any other character.
int HexDigitValue(char c);
// The value of the text's leading hexadecimal digits (0 when there are none); reading stops at
// the first other character. Only the low 32 bits are kept.
uint32_t LeadingHexValue(std::string_view text);
// The value in capital hexadecimal digits, padded with zeros to `digits` digits.
std::string Hex(uint32_t value, int digits);
