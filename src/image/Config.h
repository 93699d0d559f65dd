// The configuration file "QelBas_SPI.cfg" next to the executable: the image folder, the image
// file name, and the design identifier the image carries (two hex digits in front of ".jic").
#pragma once
#include <cstdint>
#include <istream>
#include <string>

extern std::string ExeFolder;  // folder that holds the executable and the configuration
extern std::string FpgaPath;
extern std::string FpgaFileName;
extern int32_t RbfID;

void ReadCfgFile();
// The longest line the configuration may hold (without its line end); a longer one is refused,
// so that reading it stays bounded whatever the file holds.
constexpr size_t kCfgLineMax = 4096;

enum class QuotedLine { kValue, kEnd, kTooLong, kNulByte };
// Sets value to the text between the quotes of the next quoted line. At the end of the file the
// value is empty and kEnd is returned. A line longer than kCfgLineMax, or a quoted value that
// holds a NUL byte, is refused: such a value would not be the name that is shown and logged.
QuotedLine ReadQuotedLine(std::istream& file, std::string& value);
// The identifier in front of the first ".jic"; -1 when the name holds no ".jic".
int32_t RbfIdFromName(const std::string& name);
