// A folder set up as in the field for end-to-end runs: an executable (the emulator's, or the
// card's run through the port trap), a configuration naming a small synthetic image, and a flash
// file that can be filled and read back while the tool runs.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../tools/JicMaker.h"
#include "TestSupport.h"

// Sets `folder` up as in the field: `exe` copied in under its own name, a synthetic image of
// design 3A with `dataLength` bytes in its window as Base_3A.jic and, unless left out, the
// configuration that names it. Returns the image file's bytes.
inline std::vector<uint8_t> SetUpFieldFolder(const std::string& folder, const std::string& exe,
                                             int dataLength, bool withConfig = true) {
  std::filesystem::copy_file(exe, folder + "/" + std::filesystem::path(exe).filename().string());
  JicLayout layout;
  layout.dataLength = dataLength;
  std::vector<uint8_t> image = MakeJic(layout);
  WriteFile(folder + "/Base_3A.jic", std::string(image.begin(), image.end()));
  if (withConfig) WriteFile(folder + "/QelBas_SPI.cfg", "\"\"\r\n\"Base_3A.jic\"\r\n");
  return image;
}

class FieldFolder {
 public:
  // `exe` is copied in under its own name; the image carries design 3A and `dataLength` bytes.
  FieldFolder(const std::string& exe, int dataLength, bool withConfig = true)
      : exeName_(std::filesystem::path(exe).filename().string()) {
    image = SetUpFieldFolder(dir.Path(), exe, dataLength, withConfig);
  }
  std::string Exe() const { return dir / exeName_; }
  std::string FlashPath() const { return dir / "QelBas_Sim.flash"; }
  // A flash file of `size` bytes that all hold `value`: content that no erase or program of the
  // tool leaves behind, so that its bytes show how far a run has come.
  void FillFlash(size_t size, uint8_t value) const {
    WriteFile(FlashPath(), std::string(size, static_cast<char>(value)));
  }
  // One byte of the flash file as it is now (the emulator maps the file shared).
  int FlashByte(size_t address) const {
    int fd = open(FlashPath().c_str(), O_RDONLY);
    if (fd < 0) return -1;
    unsigned char b = 0;
    ssize_t n = pread(fd, &b, 1, static_cast<off_t>(address));
    close(fd);
    return n == 1 ? b : -1;
  }
  void SetFlashByte(size_t address, uint8_t value) const {
    int fd = open(FlashPath().c_str(), O_RDWR);
    if (fd < 0) return;
    ssize_t n = pwrite(fd, &value, 1, static_cast<off_t>(address));
    (void)n;
    close(fd);
  }

  TempFolder dir;
  std::vector<uint8_t> image;

 private:
  std::string exeName_;
};
