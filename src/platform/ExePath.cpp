// Finding the executable's folder through /proc, falling back on argv[0].
#include "platform/ExePath.h"

#include <filesystem>

std::string ExecutablePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string ExecutableFolder(const char* argv0) {
  std::filesystem::path exe = ExecutablePath();
  if (exe.empty()) {
    std::error_code ec;
    exe = std::filesystem::absolute(argv0 ? argv0 : ".", ec);
  }
  return exe.parent_path().string();
}
