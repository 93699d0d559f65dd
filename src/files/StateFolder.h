// The card's state for the monitoring of a fleet (a Prometheus textfile), kept in a folder of its
// own that holds nothing else: root:qelbas, mode 2775, not sticky. Technicians (the group) and
// root both run the tool, and each run puts its whole file in place of the last one by a rename,
// so that a reader never sees half a file. In the tool's own folder that cannot work across
// users: the folder is sticky, and a member cannot rename over root's file there. Here nobody
// but root and the group may write, and the folder itself is root's, in a folder only root
// writes, so it cannot be swapped for a link.
//
// What a member may plant in it (a link, a FIFO, a folder at the file's name or at a temporary
// name) makes no run write anywhere else: the temporary file is made exclusively and never
// through a link, and a rename replaces the name itself, never what a link at it points to.
#pragma once
#include <sys/types.h>

#include <string>

// Who the folder is for: the card's group where it exists (2775); else root alone (0755).
struct StateFolderAccess {
  bool haveGroup = false;
  gid_t group = 0;
  // The folder is the tool's own (the card's): root's run corrects its group and mode. False for
  // a folder named by someone else (the emulator's): it is only checked.
  bool own = false;
};

// Opens the folder, never through a link; for the tool's own folder a run as root gives it the
// group and mode above. The folder must be root's and writable by nobody outside its
// group. -1 with the reason in `why` (ENOENT in errno: it does not exist).
int OpenStateFolder(const std::string& folder, const StateFolderAccess& access, std::string& why);

// Puts `content` at `name` in the folder `folderFd` (from OpenStateFolder): written under a
// temporary name made exclusively, mode 0644 (readable by a reader of another user, such as
// node_exporter's), then renamed over `name`. False with the reason in `why`; the file at
// `name` is then as it was and the temporary file gone.
bool ReplaceInStateFolder(int folderFd, const char* name, const std::string& content,
                          std::string& why);
