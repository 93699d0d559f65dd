// Standard input, output and error kept open before a program opens anything. A program started
// with one of them closed (">&-", as some service wrappers do) would otherwise get that number
// for the first file it opens, and its messages and result line would be written into that file:
// the emulator's flash (over the FPGA header), the card's lock file, an image being made.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. False when one cannot be
// opened: the program must then end at once (status 2) without opening any file.
inline bool KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is taken, and every lower one is open: it is this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}
