// The image both benchmarks load: a 2 MB image window, as large as the image buffer allows.
#pragma once
#include "../tools/JicMaker.h"

inline JicSpec BenchImageSpec() {
  JicSpec spec;
  spec.start = 64;
  spec.dataLength = 0x1FF000;
  spec.filler = 1100;
  spec.trailer = 64;
  spec.designId = 0x3A;
  return spec;
}
