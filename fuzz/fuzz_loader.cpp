// The image loader on arbitrary files: the window search over the loader's buffer, then the whole
// load from disk with its fatal paths, the header patch and the header CRC. Every window it
// accepts must lie inside the loaded bytes with its header patch inside the buffer.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "console/ProgramEnd.h"
#include "image/Jic.h"

namespace {
// The loader's buffer, kept between inputs; only the prefix an input touched is cleared again,
// so that each input sees a buffer as fresh as the one start-up allocates.
std::vector<uint8_t>& Buffer() {
  static std::vector<uint8_t> buffer(kImageBufferSize, 0);
  return buffer;
}

void Clear(std::vector<uint8_t>& buffer, size_t touched) {
  std::fill(buffer.begin(), buffer.begin() + std::min(touched, buffer.size()), 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kImageBufferSize)) return 0;
  const int32_t length = static_cast<int32_t>(size);
  std::vector<uint8_t>& buffer = Buffer();
  const size_t touched = size + 512;

  // The search on its own, over exactly the file's bytes: it must not look past them (in the
  // loader's buffer such bytes are not the file's, whatever they hold).
  const std::vector<uint8_t> exact(data, data + size);
  const ImageWindow w = FindImageWindow(exact.data(), length);
  FUZZ_CHECK(w.start >= -31 && w.start <= 225);
  FUZZ_CHECK(w.end == 0 || (w.end >= 256 + 1023 - 768 && w.end <= length - 1 - 768));

  // The whole load from disk.
  const std::string name = "Fuzz_3A.jic";
  {
    std::ofstream file(FuzzFolder() + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  FuzzConsole console;
  int32_t imageLength = -1, imageStart = -1;
  std::string date;
  try {
    PrgSpi_LoadJIC(name, buffer, imageLength, imageStart, date);
    // Accepted: the same window the search found, the header patched, the CRC over it stored.
    FUZZ_CHECK(w.markerFound && w.start >= 0 && w.end - w.start >= 1);
    FUZZ_CHECK(imageStart == w.start && imageLength == w.end - w.start);
    FUZZ_CHECK(imageStart + imageLength <= length);
    FUZZ_CHECK(imageStart + 74 < kImageBufferSize);
    FUZZ_CHECK(buffer[imageStart + 41] == (data[imageStart + 41] | 0x08));
    const uint16_t crc = PrgSpi_Crc16(buffer, imageStart, 73);
    FUZZ_CHECK(buffer[imageStart + 73] == (crc & 0xFF));
    FUZZ_CHECK(buffer[imageStart + 74] == (crc >> 8));
    for (int32_t i = 0; i < length; ++i) {
      if (i == imageStart + 41 || i == imageStart + 73 || i == imageStart + 74) continue;
      FUZZ_CHECK(buffer[i] == data[i]);
    }
  } catch (const ProgramEnd&) {
    // Refused: exactly the files whose window is missing, too early or empty.
    FUZZ_CHECK(!w.markerFound || w.start < 0 || w.end - w.start < 1);
  }
  Clear(buffer, touched);
  return 0;
}
