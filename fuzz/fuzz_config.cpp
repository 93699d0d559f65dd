// The configuration reader on arbitrary bytes: the quoted-line reader over a stream, the design
// identifier taken from a file name, and the start-up reading of the file from disk.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "console/ProgramEnd.h"
#include "image/Config.h"

namespace {
void CheckId(const std::string& name) {
  const int32_t id = RbfIdFromName(name);
  FUZZ_CHECK((id == -1) == (name.find(".jic") == std::string::npos));
  FUZZ_CHECK(id >= -1 && id <= 0xFF);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckId(text);

  // Every quoted line, until the reader reports the end. Each one consumes at least one line,
  // so the count is bounded by the line ends plus one.
  size_t lineEnds = 0;
  for (char c : text)
    if (c == '\r' || c == '\n') ++lineEnds;
  std::istringstream in(text);
  std::string value;
  size_t reads = 0;
  // The reader stops at the end or at a line it refuses; neither leaves a value behind.
  while (ReadQuotedLine(in, value) == QuotedLine::kValue) {
    FUZZ_CHECK(++reads <= lineEnds + 1);
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    // A line of one lone quote counts as a quoted line with an empty value.
    if (!value.empty()) FUZZ_CHECK(text.find('"' + value + '"') != std::string::npos);
    CheckId(value);
  }
  FUZZ_CHECK(value.empty());

  // The file as the start-up reads it, beside the executable.
  ExeFolder = FuzzFolder();
  {
    std::ofstream cfg(ExeFolder + "/QelBas_SPI.cfg", std::ios::binary | std::ios::trunc);
    cfg.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  FuzzConsole console;
  FpgaPath = "unset";
  FpgaFileName = "unset";
  RbfID = -2;
  try {
    ReadCfgFile();
    FUZZ_CHECK(FpgaFileName.find(".jic") != std::string::npos);
    FUZZ_CHECK(RbfID >= 0 && RbfID <= 0xFF);
  } catch (const ProgramEnd&) {
    // A name without ".jic" ends the program, after the message.
    FUZZ_CHECK(FpgaFileName.find(".jic") == std::string::npos);
  }
  FUZZ_CHECK(std::filesystem::current_path() == FuzzFolder());
  return 0;
}
