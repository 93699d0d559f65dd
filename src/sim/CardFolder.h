// One emulated card per folder. The tool writes its logs into its executable's folder, so two
// emulators there would write each other's logs, whatever flash files they name: a run would
// show the other's lines as its own. The folder is held for the emulator's whole life.
#pragma once
#include <string>

namespace sim {

class CardFolder {
 public:
  // The lock file in the folder, open to the folder's group only.
  static constexpr const char* kLockName = "QelBas_Sim.lock";

  CardFolder() = default;
  CardFolder(const CardFolder&) = delete;
  CardFolder& operator=(const CardFolder&) = delete;
  ~CardFolder();

  // Holds `folder` for this process. False with one line in `error` when another emulator holds
  // it (naming its process id) or it cannot be opened.
  bool Hold(const std::string& folder, std::string& error);

 private:
  bool HoldItself(const std::string& folder, std::string& error);
  int fd_ = -1;
};

}  // namespace sim
