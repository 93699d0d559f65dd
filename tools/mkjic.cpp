// mkjic: writes a synthetic ".jic" image for tests and the demo.
//   mkjic OUT [--id HH] [--start N] [--data N] [--filler N] [--seed N]
//             [--no-marker] [--early] [--no-filler] [--oversize]
// A refused command line writes no file and ends with status 2.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "../tools/JicMaker.h"
#include "../tools/MkjicArgs.h"
#include "files/SafeOpen.h"
#include "files/WriteAll.h"
#include "platform/StandardStreams.h"

int main(int argc, char** argv) {
  if (!KeepStandardStreamsOpen()) return 2;
  MkjicArgs args = ParseMkjicArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (args.outcome == MkjicArgs::Outcome::Help) {
    std::fputs(kMkjicUsage, stdout);
    return 0;
  }
  if (args.outcome == MkjicArgs::Outcome::Bad) {
    std::fprintf(stderr, "mkjic: %s\n%s", args.error.c_str(), kMkjicUsage);
    return 2;
  }
  std::vector<uint8_t> bytes = MakeJic(args.layout);
  // A marker pair before offset 31 of the file: the window would start before the file does.
  if (args.early) bytes.erase(bytes.begin(), bytes.begin() + args.layout.start + 10);
  // Written as the tool writes in the folder others share (files/SafeOpen.h): root's mkjic there
  // must not write through a link or a second name a member put at the image's name.
  std::string why;
  const int fd = SafeOpenToWrite(args.out, {}, why);
  bool written = fd >= 0;
  if (written) {
    written = WriteAllAt(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), 0);
    if (!written) why = std::strerror(errno);
    if (close(fd) != 0 && written) {
      written = false;
      why = std::strerror(errno);
    }
  }
  if (!written) {
    std::fprintf(stderr, "mkjic: cannot write %s: %s\n", args.out.c_str(), why.c_str());
    return 1;
  }
  return 0;
}
