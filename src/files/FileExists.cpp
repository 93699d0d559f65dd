// Folder search for a plain file by name, ignoring the case of a to z.
#include "files/FileExists.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 0x20);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 0x20);
    if (x != y) return false;
  }
  return true;
}

// Finds the plain file; returns its name as listed, or "" when there is none.
std::string FindPlainFile(const std::string& name, std::string& folderPart) {
  size_t slash = name.rfind('/');
  folderPart = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // Hidden names and wildcard patterns never name a plain file.
  if (last.empty() || last[0] == '.' || last.find_first_of("*?") != std::string::npos) return {};
  std::error_code ec;
  fs::path folder = folderPart.empty() ? fs::path(".") : fs::path(folderPart);
  fs::path exact = folder / last;
  if (fs::is_regular_file(exact, ec)) return last;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (SameIgnoringCase(entry, last) && it->is_regular_file(ec)) return entry;
  }
  return {};
}
}  // namespace

bool FileExists(const std::string& name) {
  std::string folder;
  return !FindPlainFile(name, folder).empty();
}

std::string ResolveFileName(const std::string& name) {
  std::string folder;
  std::string found = FindPlainFile(name, folder);
  return found.empty() ? name : folder + found;
}

std::string OpenRefusal(int error) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link";
    case EISDIR:
      return "it is a folder";
    case ENXIO:
      return "it is not a regular file";
    default:
      return std::strerror(error);
  }
}
