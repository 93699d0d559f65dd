// Reading the configuration file. Only lines enclosed in double quotes count; the first is the
// image folder, the second the image file name; nothing after them is read.
#include "image/Config.h"

#include <filesystem>
#include <fstream>

#include "app/ProgramEnd.h"
#include "app/ProgramState.h"
#include "console/FileExists.h"
#include "console/Messages.h"
#include "console/ScopedCwd.h"
#include "console/Text.h"

std::string FpgaPath;
std::string FpgaFileName;
int32_t RbfID = 0;

bool ReadQuotedLine(std::istream& file, std::string& value) {
  std::string line;
  while (ReadTextLine(file, line)) {
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    size_t last = line.find_last_not_of(' ');
    line = line.substr(first, last - first + 1);
    if (line.front() == '"' && line.back() == '"') {
      value = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
      return true;
    }
  }
  value.clear();
  return false;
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
  if (!FileExists(cfgName)) {
    ErrBeep();
    std::string key;
    MsgBox(24, 12, 15, " QelBas_SPI.cfg File not found. Fatal error!", key, 0);
    cwd.Restore();
    EndProgram();
  }
  {
    std::ifstream file(ResolveFileName(cfgName), std::ios::binary);
    ReadQuotedLine(file, FpgaPath);
    ReadQuotedLine(file, FpgaFileName);
  }
  cwd.Restore();
  int32_t id = RbfIdFromName(FpgaFileName);
  if (id < 0) {
    ErrMsgBeep("No Valid JIC file name - Abort ");
    EndProgram();
  }
  RbfID = id;
}
