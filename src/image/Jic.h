// The ".jic" image loaded once at start-up: the whole file in ImageBuffer, the window of it that
// belongs in the flash (ImageStart, ImageLength), the header patch and CRC-16, the file's date.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t kImageBufferSize = 0x200101;  // indices 0 to 0x200100
// An image file larger than this (64 MiB, far beyond the largest flash the card takes) is
// refused at start-up before it is read.
constexpr uintmax_t kImageFileLimit = uintmax_t{64} << 20;

extern std::vector<uint8_t> ImageBuffer;
extern int32_t ImageStart;
extern int32_t ImageLength;
extern std::string FpgaFileDate;
// The image file's SHA-256, 64 lower-case hexadecimal digits; empty until an image is loaded.
extern std::string ImageSha256;

// Allocates ImageBuffer zero-filled.
void InitImageBuffer();
void LoadImageFile();
void PrgSpi_LoadJIC(const std::string& name, std::vector<uint8_t>& buffer, int32_t& length,
                    int32_t& start, std::string& fileDate);
// CRC-16/MODBUS of buffer[s + 33 .. s + n - 1].
uint16_t PrgSpi_Crc16(const std::vector<uint8_t>& buffer, int32_t s, int32_t n);

// What the marker and end searches found in a loaded file of length bytes; only data[0] to
// data[length - 1] are read.
struct ImageWindow {
  bool markerFound = false;
  int32_t start = 225;
  int32_t end = 0;
};
ImageWindow FindImageWindow(const uint8_t* data, int32_t length);
