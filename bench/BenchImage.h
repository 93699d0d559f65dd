// The image both benchmarks load: a 2 MB image window, as large as the image buffer allows.
#pragma once
#include "../tools/JicMaker.h"

inline JicLayout BenchImageLayout() {
  JicLayout layout;
  layout.start = 64;
  layout.dataLength = 0x1FF000;
  layout.filler = 1100;
  layout.trailer = 64;
  layout.designId = 0x3A;
  return layout;
}
