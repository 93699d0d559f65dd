// Program-wide values and the forming of the command line.
#include "app/ProgramState.h"

std::string CmdLine = " ";
std::string ProgTitle = kProgramTitle;

std::string BuildCmdLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  for (auto& c : line)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return line + ' ';
}
