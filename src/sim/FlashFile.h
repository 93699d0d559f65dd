// The emulated chip's array kept in a file. The file is mapped shared, so every byte the chip
// changes is in the file at once, however the program ends (normal exit, signal or crash).
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Whether the open flash file was shrunk under the running emulator (by another process): the
// card is then gone, and answers no port (see FlashFile.cpp). Read on every port access.
extern volatile sig_atomic_t flashFileLost;
inline bool FlashFileLost() {
  return flashFileLost != 0;
}

class FlashFile {
 public:
  FlashFile() = default;
  FlashFile(const FlashFile&) = delete;
  FlashFile& operator=(const FlashFile&) = delete;
  FlashFile(FlashFile&& other) noexcept;
  FlashFile& operator=(FlashFile&& other) noexcept;
  ~FlashFile();

  // Maps the file at `path`, which must hold exactly `size` bytes; a missing file is created
  // erased (all 0xFF). A file of another size is refused and left untouched. On failure
  // returns false with a one-line message in `error`.
  bool Open(const std::string& path, size_t size, std::string& error);
  void Close();

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
};

}  // namespace sim
