// Writing a whole buffer into a file: a write may be interrupted by a signal or take fewer bytes
// than it was given (a full disk), and only a write that took every byte counts.
#pragma once
#include <sys/types.h>

#include <cstddef>

// Writes the count bytes at offset, going on after an interrupted or short write; false with
// errno set when the file takes fewer.
bool WriteAllAt(int fd, const char* bytes, size_t count, off_t offset);
