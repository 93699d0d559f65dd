// Loading the ".jic" file: the flash image starts 31 bytes before the first 0xFF 0x6A marker pair
// in the file's first 256 bytes and ends 255 bytes into the 0xFF filler that follows it.
#include "image/Jic.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "console/Messages.h"
#include "console/ProgramEnd.h"
#include "files/FileExists.h"
#include "files/SafeOpen.h"
#include "files/ScopedCwd.h"
#include "image/Config.h"
#include "image/Sha256.h"

std::vector<uint8_t> ImageBuffer;
int32_t ImageStart = 0;
int32_t ImageLength = 0;
std::string FpgaFileDate;
std::string ImageSha256;

namespace {
std::string FileDate(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}
}  // namespace

void InitImageBuffer() {
  ImageBuffer.assign(kImageBufferSize, 0);
}

uint16_t PrgSpi_Crc16(const std::vector<uint8_t>& buffer, int32_t s, int32_t n) {
  uint16_t crc = 0xFFFF;
  for (int32_t i = s + 33; i <= s + n - 1; ++i) {
    crc ^= buffer[i];
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

ImageWindow FindImageWindow(const uint8_t* data, int32_t length) {
  ImageWindow w;
  int32_t p = 256;
  // Both bytes of the pair must be the file's: past its end the buffer holds no file data.
  for (int32_t i = 0; i <= 255 && i + 1 <= length - 1; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0x6A) {
      p = i;
      w.markerFound = true;
      break;
    }
  }
  w.start = p - 31;
  int32_t run = 0;
  for (int32_t q = 256; q <= length - 1; ++q) {
    bool counts = q + 1 <= length - 1 && data[q] == 0xFF && data[q + 1] == 0xFF;
    run = counts ? run + 1 : 0;
    if (run == 1024) {
      w.end = q - 768;
      break;
    }
  }
  return w;
}

void PrgSpi_LoadJIC(const std::string& name, std::vector<uint8_t>& buffer, int32_t& length,
                    int32_t& start, std::string& fileDate) {
  ImageSha256.clear();
  std::string onDisk, refusal;
  const ReadLookup lookup = FindFileToRead(name, onDisk, refusal);
  if (lookup == ReadLookup::kMissing) {
    // The folder looked in: the image folder of the configuration, or the executable's folder.
    std::error_code ec;
    const std::string folder = std::filesystem::current_path(ec).string();
    FatalStartError(" PrgSpi_LoadJIC: File " + name + " not found. Fatal error!",
                    ec ? std::string() : " Looked in " + folder);
  }
  if (lookup == ReadLookup::kRefused)
    FatalStartError(" Fatal error! Image file cannot be read (" + refusal + "): " + name);
  // Read as every file in the tool's folder is (files/SafeOpen.h): a FIFO in its place never
  // holds the start, and a link is followed only where root (or the user running) made it.
  SafeInFile file(onDisk);
  // These texts put the name last: the message row shows 77 characters, and a long name must
  // lose its end rather than the words that say what is wrong.
  if (!file.is_open())
    FatalStartError(" Fatal error! Image file cannot be read (" + file.Refusal() + "): " + name);
  fileDate = FileDate(file.Fd());
  const uintmax_t size = static_cast<uintmax_t>(file.Size());
  // No flash the card takes holds anything near this: such a file is not read, let alone hashed
  // (a sparse file of gigabytes would hold the start for many seconds, saying nothing).
  if (size > kImageFileLimit)
    FatalStartError(" Fatal error! Image file larger than 64 MiB: " + name);
  const int32_t capacity = static_cast<int32_t>(buffer.size());
  int32_t fileLength =
      size > static_cast<uintmax_t>(capacity) ? capacity : static_cast<int32_t>(size);
  if (size > static_cast<uintmax_t>(capacity)) {
    std::string key;
    MsgBox(24, 1, 15, " PrgSpi_LoadJIC: Load truncated to " + std::to_string(capacity) + " Byte",
           key, 1000);
  }
  file.read(reinterpret_cast<char*>(buffer.data()), fileLength);
  if (file.gcount() != fileLength)
    FatalStartError(" Fatal error! Image file cannot be read: " + name);
  // The whole file, as read, names the image: a truncated load still hashes the file's rest.
  Sha256 hash;
  hash.Update(buffer.data(), static_cast<size_t>(fileLength));
  for (char chunk[65536]; file.read(chunk, sizeof chunk) || file.gcount() > 0;)
    hash.Update(reinterpret_cast<const uint8_t*>(chunk), static_cast<size_t>(file.gcount()));
  ImageSha256 = hash.HexDigest();

  ImageWindow w = FindImageWindow(buffer.data(), fileLength);
  // A window without its header, or an empty one, must never reach the flash: the card could not
  // start from it, and a check against an empty window would pass having compared nothing.
  if (!w.markerFound) FatalStartError(" Fatal error! No FPGA image header in " + name);
  if (w.start < 0) FatalStartError(" Fatal error! Image header too early in " + name);
  if (w.end - w.start < 1) FatalStartError(" Fatal error! No image end in " + name);
  start = w.start;
  length = w.end - w.start;
  buffer[start + 41] |= 0x08;
  uint16_t crc = PrgSpi_Crc16(buffer, start, 73);
  buffer[start + 73] = static_cast<uint8_t>(crc & 0xFF);
  buffer[start + 74] = static_cast<uint8_t>(crc >> 8);
}

void LoadImageFile() {
  ScopedCwd cwd;
  if (!FpgaPath.empty()) {
    // A folder written for the original file system may use backslashes.
    std::string folder = FpgaPath;
    for (auto& c : folder)
      if (c == '\\') c = '/';
    // An image of the same name elsewhere must never stand in for the configured one.
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
    if (ec) FatalStartError(" Fatal error! Image folder not found: " + FpgaPath);
  }
  PrgSpi_LoadJIC(FpgaFileName, ImageBuffer, ImageLength, ImageStart, FpgaFileDate);
}
