// Inputs the fuzz targets turned up, kept as cases of their own.
#include <gtest/gtest.h>

#include <vector>

#include "image/Jic.h"

namespace {

// The marker search looks only at the file's own bytes: a pair whose second byte lies past the
// file's end is no marker, and an empty file has no bytes to look at (the first fuzz find was
// an empty file read through a null pointer).
TEST(FuzzRegressTest, MarkerSearchReadsOnlyTheFile) {
  struct Case {
    int32_t length;
    int32_t pairAt;  // index of the 0xFF; the 0x6A follows it
    bool found;
  } cases[] = {
      {0, 0, false},    {1, 0, false},     {2, 0, true},     {200, 199, false},
      {201, 199, true}, {256, 255, false}, {257, 255, true},
  };
  for (const auto& c : cases) {
    // The bytes past the file are there, as in the loader's buffer, but are not the file's.
    std::vector<uint8_t> buffer(512, 0x11);
    buffer[c.pairAt] = 0xFF;
    buffer[c.pairAt + 1] = 0x6A;
    ImageWindow w = FindImageWindow(buffer.data(), c.length);
    EXPECT_EQ(w.markerFound, c.found) << "length " << c.length;
    EXPECT_EQ(w.start, (c.found ? c.pairAt : 256) - 31) << "length " << c.length;
    EXPECT_EQ(w.end, 0);
  }
  // Exactly sized: nothing to read at all, or a lone 0xFF at the end.
  EXPECT_FALSE(FindImageWindow(nullptr, 0).markerFound);
  std::vector<uint8_t> lone{0xFF};
  EXPECT_FALSE(FindImageWindow(lone.data(), 1).markerFound);
}

}  // namespace
