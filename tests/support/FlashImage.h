// What the tests expect the emulated flash to hold after a reflash: the image's window, each
// byte with its bit order turned round, as the card's FPGA loads it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/FpgaImage.h"

// The byte with bit 0 and bit 7 swapped, bit 1 and bit 6, and so on: how the flash stores each
// byte of the image. Written here on its own, not taken from the tool or the emulator, so that
// a fault in theirs cannot hide in the expectation.
inline uint8_t BitsReversed(uint8_t v) {
  uint8_t r = 0;
  for (int b = 0; b < 8; ++b)
    if (v & (1 << b)) r |= static_cast<uint8_t>(0x80 >> b);
  return r;
}

// The flash after `length` bytes of the window starting at image[start] were programmed, on a
// flash of flashSize bytes that was erased: the window's header as the loader leaves it (bit 3 of
// byte 41 set, then the CRC-16 of bytes 33 to 72 in byte 73, low, and 74, high), every byte
// bit-reversed, and 0xFF past the window. A window reaching past the image's end holds 0 there,
// as the loader's buffer does.
inline std::vector<uint8_t> FlashAfterProgramming(const std::vector<uint8_t>& image, int start,
                                                  int length, size_t flashSize) {
  std::vector<uint8_t> window(static_cast<size_t>(std::max(length, 75)), 0x00);
  for (size_t k = 0; k < window.size() && start + k < image.size(); ++k)
    window[k] = image[start + k];
  window[41] |= 0x08;
  // The emulator's CRC-16/MODBUS (held to the standard check value by its own test), not the
  // loader's: the checksum the header carries over its bytes 33 to 72.
  const uint16_t crc = sim::Crc16Modbus(window.data() + 33, 40);
  window[73] = static_cast<uint8_t>(crc & 0xFF);
  window[74] = static_cast<uint8_t>(crc >> 8);
  std::vector<uint8_t> flash(flashSize, 0xFF);
  for (int k = 0; k < length; ++k) flash[k] = BitsReversed(window[k]);
  return flash;
}

// The synthetic images (tools/JicMaker.h) start their window 64 bytes into the file.
constexpr int kImageWindowStart = 64;

// Whether flash addresses [from, length) of `flash` (the flash file's bytes) hold the window of
// `image`, bit-reversed. The header bytes the loader patches before it writes (41, and the CRC
// in 73 and 74) are left out.
inline ::testing::AssertionResult FlashHoldsImage(const std::string& flash,
                                                  const std::vector<uint8_t>& image, int length,
                                                  int from = 0) {
  if (flash.size() < static_cast<size_t>(length))
    return ::testing::AssertionFailure() << "the flash file holds " << flash.size() << " bytes";
  for (int k = from; k < length; ++k) {
    if (k == 41 || k == 73 || k == 74) continue;
    const uint8_t want = BitsReversed(image[kImageWindowStart + k]);
    if (static_cast<uint8_t>(flash[k]) != want)
      return ::testing::AssertionFailure()
             << "flash byte " << k << " is " << int{static_cast<uint8_t>(flash[k])} << ", not "
             << int{want};
  }
  return ::testing::AssertionSuccess();
}
