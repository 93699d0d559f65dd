// Remembers the working folder and changes back to it when the scope ends, whichever way it
// ends (the program end included), so readers that change folders leave the folder as found.
#pragma once
#include <filesystem>

class ScopedCwd {
 public:
  ScopedCwd() {
    std::error_code ec;
    saved_ = std::filesystem::current_path(ec);
  }
  ~ScopedCwd() { Restore(); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  void Restore() {
    std::error_code ec;
    if (!saved_.empty()) std::filesystem::current_path(saved_, ec);
  }

 private:
  std::filesystem::path saved_;
};
