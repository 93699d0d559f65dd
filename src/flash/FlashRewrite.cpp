// The destructive phase and the marker of an unfinished reflash.
#include "flash/FlashRewrite.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "console/RunLog.h"
#include "image/Config.h"

namespace {
std::filesystem::path MarkerPath() {
  return std::filesystem::path(ExeFolder.empty() ? std::string(".") : ExeFolder) / kReflashMarker;
}
}  // namespace

void BeginFlashRewrite(const char* until) {
  if (DestructivePhaseActive()) return;
  BeginDestructivePhase(until);
  // Written and flushed before the first erase: from here until a verified reflash, the flash may
  // not hold the image, whatever the FPGA still runs.
  std::ofstream marker(MarkerPath(), std::ios::binary | std::ios::trunc);
  marker << "A write of the card's flash began here and the flash has not been verified since:\r\n"
            "it may not hold a complete image. A reflash that verifies removes this file.\r\n";
  marker.close();
  if (!marker) LogLine("> The marker " + std::string(kReflashMarker) + " could not be written");
}

void EndFlashRewrite(bool imageVerified) {
  if (imageVerified) {
    std::error_code ec;
    std::filesystem::remove(MarkerPath(), ec);
  }
  EndDestructivePhase();
}

bool ReflashIncomplete() {
  std::error_code ec;
  return std::filesystem::exists(MarkerPath(), ec);
}
