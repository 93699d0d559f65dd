// Synthetic ".jic" images for tests and the demo: a few header bytes, then the flash window with
// its marker pair at window offsets 31/32, a header covered by the CRC-16, design data from a
// seed with the design identifier at window byte 0x100, and the 0xFF filler that ends the window.
// The header also describes the whole bitstream (its tag, length and CRC-16, laid out as the
// emulated FPGA reads them), as a real bitstream carries its own checks: the emulated FPGA
// configures only from an image that is there whole.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/FpgaImage.h"

struct JicLayout {
  int start = 64;          // index of window byte 0 in the file (marker pair at start + 31)
  int dataLength = 60000;  // window bytes before the filler (at least 0x101)
  int filler = 4096;       // 0xFF filler bytes after the data
  int trailer = 64;        // non-0xFF bytes after the filler
  int designId = 0x3A;
  uint32_t seed = 1;
  bool marker = true;  // false: no 0xFF 0x6A pair anywhere in the first 257 bytes
  int64_t padTo = 0;   // when larger, the file is padded with 0x00 to this size
  bool describe = true;  // false: the header does not describe the bitstream
  // true: the header flag the loader sets (bit 3 of window byte 41) is clear in the file, so
  // that what the card is given shows whether the loader set it. The default keeps the bytes
  // mkjic has always made.
  bool flagClear = false;
};

inline std::vector<uint8_t> MakeJic(const JicLayout& layout) {
  uint64_t state = layout.seed * 0x9E3779B97F4A7C15ULL + 12345;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint8_t>(state >> 56);
  };
  // Bytes that can never form a marker pair or a 0xFF run.
  auto plain = [&]() {
    uint8_t b = next();
    return static_cast<uint8_t>(b == 0xFF || b == 0x6A ? 0x5A : b);
  };
  std::vector<uint8_t> out;
  int start = layout.start;
  for (int i = 0; i < start; ++i) out.push_back(plain());
  // Window: 0xFF preamble up to the marker pair.
  for (int i = 0; i < 31; ++i) out.push_back(layout.marker ? 0xFF : 0x00);
  out.push_back(layout.marker ? 0xFF : 0x00);
  out.push_back(0x6A);
  for (int i = 33; i < layout.dataLength; ++i) out.push_back(plain());
  if (layout.flagClear && layout.dataLength > 41) out[start + 41] &= static_cast<uint8_t>(~0x08);
  if (layout.dataLength > 0x100) out[start + 0x100] = static_cast<uint8_t>(layout.designId);
  if (layout.describe && layout.dataLength > 0x100) {
    uint8_t* w = out.data() + start;
    const uint32_t length = static_cast<uint32_t>(layout.dataLength);
    const uint16_t crc =
        sim::Crc16Modbus(w + sim::kBitstreamCrcFrom, length - sim::kBitstreamCrcFrom);
    for (size_t i = 0; i < 4; ++i) {
      w[sim::kBitstreamTagAt + i] = static_cast<uint8_t>(sim::kBitstreamTag[i]);
      w[sim::kBitstreamLengthAt + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    w[sim::kBitstreamCrcAt] = static_cast<uint8_t>(crc & 0xFF);
    w[sim::kBitstreamCrcAt + 1] = static_cast<uint8_t>(crc >> 8);
  }
  out.insert(out.end(), layout.filler, 0xFF);
  for (int i = 0; i < layout.trailer; ++i) out.push_back(plain());
  if (layout.padTo > static_cast<int64_t>(out.size())) out.resize(layout.padTo, 0x00);
  return out;
}
