// What another user of a shared folder may put at a name the tool or the emulator uses: a link to
// a file of someone else's, a hard link to one, a FIFO nobody reads, a folder, a device. And the
// shared folder itself, with a second user to act in it.
#pragma once
#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

struct Planted {
  const char* kind;
  const char* refusal;      // why a write refuses it
  bool readable;            // a read opens it (a link of the user's own)
  const char* readRefusal;  // why a read refuses it otherwise
};

inline const std::vector<Planted>& PlantedKinds() {
  static const std::vector<Planted> kinds = {
      {"symbolic link", "it is a symbolic link", true, ""},
      {"hard link", "it has another hard link", false, "it has another hard link"},
      {"FIFO", "it is a FIFO", false, "it is a FIFO"},
      {"folder", "it is a folder", false, "it is a folder"},
      {"device", "it is a device", false, "it is a device"},
  };
  return kinds;
}

// Plants the kind at `name`, pointing at (or linked to) `victim` where it points anywhere. False,
// saying so once, where this user cannot make it (a device needs root).
inline bool Plant(const Planted& p, const std::string& name, const std::string& victim) {
  const std::string kind = p.kind;
  if (kind == "symbolic link") return symlink(victim.c_str(), name.c_str()) == 0;
  if (kind == "hard link") return link(victim.c_str(), name.c_str()) == 0;
  if (kind == "FIFO") return mkfifo(name.c_str(), 0666) == 0;
  if (kind == "folder") return mkdir(name.c_str(), 0777) == 0;
  if (mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;
  static bool said = false;
  if (!said) std::cout << "[ SKIPPED  ] the device rows: cannot make a device here\n";
  said = true;
  return false;
}

// Whether the planted entry is still what was planted.
inline bool StillPlanted(const Planted& p, const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0) return false;
  const std::string kind = p.kind;
  if (kind == "symbolic link") return S_ISLNK(st.st_mode);
  if (kind == "hard link") return S_ISREG(st.st_mode) && st.st_nlink == 2;
  if (kind == "FIFO") return S_ISFIFO(st.st_mode);
  if (kind == "folder") return S_ISDIR(st.st_mode);
  return S_ISCHR(st.st_mode);
}

inline void Unplant(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove_all(name, ec);
}

// The folder's entries, sorted, each followed by a blank.
inline std::string Listing(const std::string& folder) {
  std::set<std::string> sorted;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    sorted.insert(entry.path().filename().string());
  std::string names;
  for (const std::string& name : sorted) names += name + " ";
  return names;
}

// The second user of the tests (nobody) and its group.
inline constexpr uid_t kMemberUid = 65534;
inline constexpr gid_t kMemberGid = 65534;

// A folder laid out as the installed tool's: root's, the member's group, sticky and setgid,
// writable by the group. Its parent is opened to others so that the member reaches it.
class SharedFolder {
 public:
  explicit SharedFolder(std::string path) : path_(std::move(path)) {
    chmod(std::filesystem::path(path_).parent_path().c_str(), 0755);
    mkdir(path_.c_str(), 0755);
    (void)!chown(path_.c_str(), 0, kMemberGid);
    chmod(path_.c_str(), 03775);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Runs `act` in a child process as root's runs of the tool are: root without any capability
// (neither reading nor writing others' files at will), and not in the member's group. Its exit
// status (0: act returned true).
inline int AsRootWithoutCapabilities(const std::function<bool()>& act) {
  const pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (setgroups(0, nullptr) != 0 || setgid(0) != 0 || syscall(SYS_capset, &header, none) != 0)
      _exit(3);
    _exit(act() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs `act` in a child process as the member; its exit status (0: act returned true).
inline int AsMember(const std::function<bool()>& act) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kMemberGid) != 0 || setuid(kMemberUid) != 0) _exit(3);
    _exit(act() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
