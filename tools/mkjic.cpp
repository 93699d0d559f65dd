// mkjic: writes a synthetic ".jic" image for tests and the demo.
//   mkjic OUT [--id HH] [--start N] [--data N] [--filler N] [--seed N]
//             [--no-marker] [--early] [--no-filler] [--oversize]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../tools/JicMaker.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: mkjic OUT [--id HH] [--start N] [--data N] [--filler N] [--seed N]\n"
                 "             [--no-marker] [--early] [--no-filler] [--oversize]\n");
    return 2;
  }
  JicSpec spec;
  bool early = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](int base) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "mkjic: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return std::strtol(argv[++i], nullptr, base);
    };
    if (a == "--id")
      spec.designId = static_cast<int>(value(16));
    else if (a == "--start")
      spec.start = static_cast<int>(value(0));
    else if (a == "--data")
      spec.dataLength = static_cast<int>(value(0));
    else if (a == "--filler")
      spec.filler = static_cast<int>(value(0));
    else if (a == "--seed")
      spec.seed = static_cast<uint32_t>(value(0));
    else if (a == "--no-marker")
      spec.marker = false;
    else if (a == "--early")
      early = true;
    else if (a == "--no-filler")
      spec.filler = 0;
    else if (a == "--oversize")
      spec.padTo = 0x200101 + 4096;
    else {
      std::fprintf(stderr, "mkjic: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::vector<uint8_t> bytes = MakeJic(spec);
  // A marker pair before offset 31 of the file: the window would start before the file does.
  if (early) bytes.erase(bytes.begin(), bytes.begin() + spec.start + 10);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "mkjic: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
