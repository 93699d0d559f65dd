// The running executable's folder through /proc; see ExeFolder.h.
#include "files/ExeFolder.h"

#include <filesystem>

std::string RunningExecutableFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}
