// Reading the configuration file. Only lines enclosed in double quotes count; the first is the
// image folder, the second the image file name; nothing after them is read.
#include "image/Config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "console/Messages.h"
#include "console/ProgramEnd.h"
#include "console/Text.h"
#include "files/FileExists.h"
#include "files/SafeOpen.h"
#include "files/ScopedCwd.h"

std::string ExeFolder;
std::string FpgaPath;
std::string FpgaFileName;
int32_t RbfID = 0;

namespace {
// Reads the next line as ReadTextLine does, but no further than kCfgLineMax characters.
QuotedLine ReadBoundedLine(std::istream& in, std::string& line) {
  line.clear();
  int c = in.get();
  if (c == std::char_traits<char>::eof()) return QuotedLine::kEnd;
  while (c != std::char_traits<char>::eof() && c != '\r' && c != '\n') {
    if (line.size() == kCfgLineMax) return QuotedLine::kTooLong;
    line += static_cast<char>(c);
    c = in.get();
  }
  if (c == '\r' && in.peek() == '\n') in.get();
  return QuotedLine::kValue;
}
}  // namespace

QuotedLine ReadQuotedLine(std::istream& file, std::string& value) {
  std::string line;
  value.clear();
  for (;;) {
    QuotedLine got = ReadBoundedLine(file, line);
    if (got != QuotedLine::kValue) return got;
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    size_t last = line.find_last_not_of(' ');
    line = line.substr(first, last - first + 1);
    if (line.front() == '"' && line.back() == '"') {
      value = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
      if (value.find('\0') != std::string::npos) {
        value.clear();
        return QuotedLine::kNulByte;
      }
      return QuotedLine::kValue;
    }
  }
}

int32_t RbfIdFromName(const std::string& name) {
  size_t at = name.find(".jic");
  if (at == std::string::npos) return -1;
  if (at < 2) return 0;
  return static_cast<int32_t>(LeadingHexValue(std::string_view(name).substr(at - 2, 2)));
}

void ReadCfgFile() {
  ScopedCwd cwd;
  std::error_code ec;
  std::filesystem::current_path(ExeFolder, ec);
  const std::string cfgName = "QelBas_SPI.cfg";
  // The working folder is given back as the program end unwinds past cwd.
  // Root's runs read it too, in a folder that members write: which file is read is not theirs
  // to choose (files/FileExists.h).
  std::string onDisk, refusal;
  const ReadLookup lookup = FindFileToRead(cfgName, onDisk, refusal);
  if (lookup == ReadLookup::kMissing)
    FatalStartError(" QelBas_SPI.cfg File not found. Fatal error!");
  if (lookup == ReadLookup::kRefused)
    FatalStartError(" Fatal error! QelBas_SPI.cfg cannot be read: " + refusal);
  QuotedLine got[2];
  FpgaFileName.clear();
  int readError = 0;
  {
    // Read as every file in the tool's folder is (files/SafeOpen.h): a FIFO in its place never
    // holds the start, and a link is followed only where root (or the user running) made it.
    SafeInFile file(onDisk);
    if (!file.is_open()) {
      readError = errno != 0 ? errno : EIO;
      refusal = file.Refusal();
    }
    // A byte-order mark, as editors of another system put in front of UTF-8 text, is no part of
    // the first line.
    char bom[3] = {};
    if (!file.read(bom, 3) || std::string_view(bom, 3) != "\xEF\xBB\xBF") {
      file.clear();
      file.seekg(0);
    }
    got[0] = ReadQuotedLine(file, FpgaPath);
    got[1] = got[0] == QuotedLine::kValue || got[0] == QuotedLine::kEnd
                 ? ReadQuotedLine(file, FpgaFileName)
                 : QuotedLine::kEnd;
    if (readError == 0 && file.bad()) readError = errno != 0 ? errno : EIO;
  }
  cwd.Restore();
  // A file that is there but cannot be read is said as such, not taken for one without a name.
  if (readError != 0)
    FatalStartError(" Fatal error! QelBas_SPI.cfg cannot be read: " +
                    (refusal.empty() ? std::string(std::strerror(readError)) : refusal));
  for (QuotedLine g : got) {
    if (g == QuotedLine::kTooLong)
      FatalStartError(" Fatal error! QelBas_SPI.cfg has a line longer than " +
                      std::to_string(kCfgLineMax) + " characters");
    if (g == QuotedLine::kNulByte)
      FatalStartError(" Fatal error! QelBas_SPI.cfg has a NUL byte in a quoted value");
  }
  int32_t id = RbfIdFromName(FpgaFileName);
  if (id < 0) {
    ErrMsgBeep("No Valid JIC file name - Abort ");
    EndProgram(kStatusNoStart, "No Valid JIC file name - Abort ");
  }
  RbfID = id;
}
