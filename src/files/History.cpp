// The history file: appends, the bound kept in place, the reader; see History.h.
#include "files/History.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string_view>

#include "files/FileExists.h"
#include "files/SafeOpen.h"
#include "files/WriteAll.h"

namespace {
// The lock is waited for this long at most: a process of another user holding it must not hold
// up a run; past it the record goes in without the lock, and the file is not trimmed.
constexpr int kLockTries = 100;
constexpr long kLockPauseNs = 2'000'000;

bool Lock(int fd) {
  for (int i = 0; i < kLockTries; ++i) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const timespec pause{0, kLockPauseNs};
    nanosleep(&pause, nullptr);
  }
  return false;
}

bool ReadAll(int fd, off_t size, std::string& bytes) {
  bytes.resize(static_cast<size_t>(size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return true;
}

std::string Id(const HistoryEntry& e) {
  return JsonText(e.record, "id");
}

// The trim reads the whole file within a run's budget, so it reads each line only as the tool
// writes its records: the first "key":"value" of each key is the record's own (a nested object
// comes last). A line that is not one object is dropped; a reader skips any other line anyway.
std::string_view Quick(std::string_view line, std::string_view key) {
  std::string pattern = "\"";
  pattern.append(key);
  pattern += "\":\"";
  const size_t at = line.find(pattern);
  if (at == std::string_view::npos) return {};
  const size_t from = at + pattern.size();
  const size_t end = line.find('"', from);
  return end == std::string_view::npos ? std::string_view() : line.substr(from, end - from);
}

// The records kept when the history is trimmed to `room` bytes: the newest that fit (at least the
// newest one), and, wherever they are, the last verified reflash with its started record and the
// last write cut short.
// They are moved to the start of `bytes` (each goes to where it is or before, so in order); returns
// their length.
size_t Kept(char* bytes, size_t size, off_t room) {
  std::vector<std::string_view> lines;
  const std::string_view all(bytes, size);
  for (size_t at = 0; at < size;) {
    const size_t end = all.find('\n', at);
    if (end == std::string_view::npos) break;  // a torn last line
    std::string_view line(bytes + at, end - at);
    at = end + 1;
    if (line.size() >= 2 && line.front() == '{' && line.back() == '}') lines.push_back(line);
  }
  std::vector<bool> keep(lines.size(), false);
  off_t used = 0;
  for (size_t i = lines.size(); i-- > 0;) {
    used += static_cast<off_t>(lines[i].size() + 1);
    if (used > room && i + 1 < lines.size()) break;
    keep[i] = true;
  }
  // The keys near each line's start are read once; "job" and "verdict" only where needed.
  std::vector<std::string_view> ids(lines.size());
  std::set<std::string_view> ended;
  std::string_view verified, cutShort;
  for (size_t i = lines.size(); i-- > 0;) {
    const std::string_view event = Quick(lines[i], "event");
    ids[i] = Quick(lines[i], "id");
    if (event == "ended") {
      ended.insert(ids[i]);
      if (verified.empty() && Quick(lines[i], "job") == "reflash" &&
          Quick(lines[i], "verdict") == "pass")
        verified = ids[i];
    } else if (event == "started" && cutShort.empty() && ended.count(ids[i]) == 0) {
      cutShort = ids[i];
    }
  }
  size_t length = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (keep[i] || (!ids[i].empty() && (ids[i] == verified || ids[i] == cutShort))) {
      // The views of later lines lie after this one: moving it never touches them.
      std::memmove(bytes + length, lines[i].data(), lines[i].size());
      length += lines[i].size();
      bytes[length++] = '\n';
    }
  }
  return length;
}

// Trims the locked history in place to half its bound. Nothing is changed where the file cannot
// be read whole.
void Trim(int fd, off_t size, off_t bound) {
  // One buffer, read into and compacted in place, not cleared first: the trim's cost is the
  // memory it touches.
  const std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<size_t>(size)]);
  if (!bytes) return;
  size_t got = 0;
  while (got < static_cast<size_t>(size)) {
    const ssize_t n = pread(fd, bytes.get() + got, static_cast<size_t>(size) - got,
                            static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
  const size_t length = Kept(bytes.get(), got, bound / 2);
  if (static_cast<off_t>(length) >= size) return;
  const std::string_view kept(bytes.get(), length);
  // Written from the start without O_APPEND, which would put every byte at the end.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return;
  if (WriteAllAt(fd, kept.data(), kept.size(), 0)) {
    if (ftruncate(fd, static_cast<off_t>(kept.size())) != 0) {
      // The tail left behind is read as records once more; the next append tries again.
    }
  }
  fcntl(fd, F_SETFL, flags);
}
}  // namespace

namespace {
// A history this user may read but not write (root's run, which holds no capability, and a
// member's file): where the folder lets this user replace the name (its owner's run), the
// history is written anew with the record, under the lock on the file it replaces. Appenders
// that held the old file see the name changed once they have the lock, and open it again.
std::string AppendByReplacing(const std::string& path, const std::string& record, off_t bound,
                              const std::string& refusal) {
  std::string why;
  const int old = SafeOpenToRead(path, why);
  if (old < 0) return refusal;
  const bool locked = Lock(old);
  struct stat st {};
  std::string bytes;
  if (!locked || fstat(old, &st) != 0 || !ReadAll(old, st.st_size, bytes)) {
    close(old);
    return refusal;
  }
  if (static_cast<off_t>(bytes.size() + record.size() + 1) > bound)
    bytes.resize(Kept(bytes.data(), bytes.size(), bound / 2));
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  bytes += record + "\n";
  const bool replaced = SafeReplaceFile(
      path, [&](int fd) { return WriteAllAt(fd, bytes.data(), bytes.size(), 0); }, why);
  close(old);
  return replaced ? std::string() : refusal;
}
}  // namespace

std::string AppendHistory(const std::string& path, const std::string& record, bool synced,
                          off_t bound) {
  std::string why;
  bool readable = true;
  int fd = -1;
  bool locked = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    readable = true;
    fd = SafeOpenToWrite(path, {.empty = false, .readToo = true}, why);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
      readable = false;
      fd = SafeOpenToWrite(path, {.empty = false}, why);
      if (fd < 0 && (errno == EACCES || errno == EPERM))
        return AppendByReplacing(path, record, bound, why);
    }
    if (fd < 0) return why;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_APPEND) != 0) {
      why = OpenRefusal(errno);
      close(fd);
      return why;
    }
    locked = Lock(fd);
    // The file may have been replaced while the lock was waited for (AppendByReplacing).
    struct stat opened {}, named {};
    if (!locked || fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0 ||
        (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino))
      break;
    close(fd);
    fd = -1;
  }
  if (fd < 0) return OpenRefusal(EAGAIN);
  std::string line = record + "\n";
  struct stat st {};
  bool sized = fstat(fd, &st) == 0;
  if (sized && st.st_size > 0) {
    if (locked && readable && st.st_size + static_cast<off_t>(line.size()) > bound) {
      Trim(fd, st.st_size, bound);
      sized = fstat(fd, &st) == 0;
    }
    // A line torn by an earlier run (a full disk) is ended first, so that it does not swallow
    // this record.
    char last = '\n';
    if (readable && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
      line.insert(line.begin(), '\n');
  }
  const off_t before = st.st_size;
  size_t done = 0;
  while (done < line.size()) {
    // One write for the record; a second only where the first took part of it (a full disk, the
    // file size limit), to learn why the rest does not go in.
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = OpenRefusal(n < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!why.empty()) {
    // A torn record is taken back where no other run can have appended meanwhile.
    if (locked && sized && done > 0 && ftruncate(fd, before) != 0) {
      // The reader skips the torn line, and the next append ends it first.
    }
  } else if (synced && fdatasync(fd) != 0) {
    why = OpenRefusal(errno);
  }
  close(fd);  // the lock goes with it
  return why;
}

std::vector<HistoryEntry> HistoryRecords(const std::string& bytes,
                                         const std::vector<std::string>* keys) {
  std::vector<HistoryEntry> entries;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string::npos) break;  // a torn last line
    HistoryEntry entry;
    entry.line = bytes.substr(at, end - at);
    at = end + 1;
    if (!entry.line.empty() && entry.line.back() == '\r') entry.line.pop_back();
    if (ParseJsonObject(entry.line, entry.record, keys)) entries.push_back(std::move(entry));
  }
  return entries;
}

bool ReadHistory(const std::string& path, std::vector<HistoryEntry>& entries, std::string& why) {
  entries.clear();
  const int fd = SafeOpenToRead(path, why);
  if (fd < 0) {
    if (errno == ENOENT) {
      why.clear();
      return true;
    }
    return false;
  }
  struct stat st {};
  std::string bytes;
  if (fstat(fd, &st) != 0) {
    why = OpenRefusal(errno);
    close(fd);
    return false;
  }
  ReadAll(fd, st.st_size, bytes);
  close(fd);
  entries = HistoryRecords(bytes);
  return true;
}

bool IsEnded(const HistoryEntry& entry) {
  return JsonText(entry.record, "event") == "ended";
}

bool IsStarted(const HistoryEntry& entry) {
  return JsonText(entry.record, "event") == "started";
}

bool IsVerifiedReflash(const HistoryEntry& entry) {
  return IsEnded(entry) && JsonText(entry.record, "job") == "reflash" &&
         JsonText(entry.record, "verdict") == "pass";
}

bool IsCutShort(const std::vector<HistoryEntry>& entries, size_t index) {
  if (!IsStarted(entries[index])) return false;
  const std::string id = Id(entries[index]);
  for (size_t i = index + 1; i < entries.size(); ++i)
    if (IsEnded(entries[i]) && Id(entries[i]) == id) return false;
  return true;
}

const HistoryEntry* LastRecord(const std::vector<HistoryEntry>& entries) {
  for (size_t i = entries.size(); i-- > 0;)
    if (IsEnded(entries[i])) return &entries[i];
  return nullptr;
}

const HistoryEntry* LastVerifiedReflash(const std::vector<HistoryEntry>& entries) {
  for (size_t i = entries.size(); i-- > 0;)
    if (IsVerifiedReflash(entries[i])) return &entries[i];
  return nullptr;
}

const HistoryEntry* LastCutShort(const std::vector<HistoryEntry>& entries) {
  std::set<std::string> ended;
  for (size_t i = entries.size(); i-- > 0;) {
    if (IsEnded(entries[i])) ended.insert(Id(entries[i]));
    else if (IsStarted(entries[i]) && ended.count(Id(entries[i])) == 0) return &entries[i];
  }
  return nullptr;
}
