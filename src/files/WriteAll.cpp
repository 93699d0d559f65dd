// Whole-buffer writes; see WriteAll.h.
#include "files/WriteAll.h"

#include <unistd.h>

#include <cerrno>

bool WriteAllAt(int fd, const char* bytes, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t n = pwrite(fd, bytes, count, offset);
    // Nothing was taken, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, and callers take their reason from it.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}
