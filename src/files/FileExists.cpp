// Folder search for a plain file by name, ignoring the case of a to z.
#include "files/FileExists.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Folds only the ASCII letters a to z, byte by byte, so accented letters must match exactly. The
// size check keeps both indexes in range.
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
  // The exact spelling wins over other cases. Without it the first match in folder order is taken,
  // and that order is unspecified. Both tests follow links, so a link to a plain file counts.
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

// Falls back to the name as given, so that a caller about to create the file can use the result
// directly.
std::string ResolveFileName(const std::string& name) {
  std::string folder;
  std::string found = FindPlainFile(name, folder);
  return found.empty() ? name : folder + found;
}

// Stricter than ResolveFileName: it looks at entries without following links and refuses an
// ambiguous name instead of picking one. why is set only on kRefused, found only on kFound.
ReadLookup FindFileToRead(const std::string& name, std::string& found, std::string& why) {
  const size_t slash = name.rfind('/');
  const std::string folderPart = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last[0] == '.' || last.find_first_of("*?") != std::string::npos)
    return ReadLookup::kMissing;
  struct stat st {};
  // An exact name is found whatever its kind, even a folder or a link, and skips the owner check
  // below.
  if (lstat(name.c_str(), &st) == 0) {
    found = name;
    return ReadLookup::kFound;
  }
  std::vector<std::string> variants;
  uid_t owner = 0;
  std::error_code ec;
  const fs::path folder = folderPart.empty() ? fs::path(".") : fs::path(folderPart);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (!SameIgnoringCase(entry, last)) continue;
    if (lstat((folderPart + entry).c_str(), &st) != 0) continue;
    // Links count as spellings too, so a link beside a plain file makes the name ambiguous.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    variants.push_back(entry);
    owner = st.st_uid;
  }
  if (variants.empty()) return ReadLookup::kMissing;
  if (variants.size() > 1) {
    // Sorted so that the message does not depend on folder order, e.g. "several spellings of the
    // name: A.BIN, a.bin".
    std::sort(variants.begin(), variants.end());
    why = "several spellings of the name:";
    for (size_t i = 0; i < variants.size(); ++i) why += (i == 0 ? " " : ", ") + variants[i];
    return ReadLookup::kRefused;
  }
  // Exactly one spelling is left here, so owner belongs to it. Under another case only a file of
  // root or of the effective user is accepted.
  if (owner != 0 && owner != geteuid()) {
    why = variants[0] + " is another user's";
    return ReadLookup::kRefused;
  }
  found = folderPart + variants[0];
  return ReadLookup::kFound;
}

// Words an errno value to follow a name and a colon. Callers must save errno before another call
// changes it.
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
