// The history file: appends, the bound kept in place, the reader; see History.h.
#include "files/History.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <set>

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

// The records kept when the history is trimmed to `room` bytes: the newest that fit (at least the
// newest one), and, wherever they are, the last verified reflash with its started record and the
// last write cut short.
std::string Kept(const std::vector<HistoryEntry>& entries, off_t room) {
  std::vector<bool> keep(entries.size(), false);
  off_t used = 0;
  for (size_t i = entries.size(); i-- > 0;) {
    used += static_cast<off_t>(entries[i].line.size() + 1);
    if (used > room && i + 1 < entries.size()) break;
    keep[i] = true;
  }
  std::set<std::string> ids;
  if (const HistoryEntry* verified = LastVerifiedReflash(entries)) ids.insert(Id(*verified));
  if (const HistoryEntry* cut = LastCutShort(entries)) ids.insert(Id(*cut));
  for (size_t i = 0; i < entries.size(); ++i)
    if (!Id(entries[i]).empty() && ids.count(Id(entries[i])) != 0) keep[i] = true;
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i)
    if (keep[i]) text += entries[i].line + "\n";
  return text;
}

// Trims the locked history in place to half its bound. Nothing is changed where the file cannot
// be read whole.
void Trim(int fd, off_t size, off_t bound) {
  std::string bytes;
  if (!ReadAll(fd, size, bytes) || static_cast<off_t>(bytes.size()) != size) return;
  const std::string kept = Kept(HistoryRecords(bytes), bound / 2);
  if (static_cast<off_t>(kept.size()) >= size) return;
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

std::string AppendHistory(const std::string& path, const std::string& record, bool synced,
                          off_t bound) {
  std::string why;
  bool readable = true;
  int fd = SafeOpenToWrite(path, {.empty = false, .readToo = true}, why);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    readable = false;
    fd = SafeOpenToWrite(path, {.empty = false}, why);
  }
  if (fd < 0) return why;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_APPEND) != 0) {
    why = OpenRefusal(errno);
    close(fd);
    return why;
  }
  const bool locked = Lock(fd);
  std::string line = record + "\n";
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    if (locked && readable && st.st_size + static_cast<off_t>(line.size()) > bound) {
      Trim(fd, st.st_size, bound);
      fstat(fd, &st);
    }
    // A line torn by an earlier run (a full disk) is ended first, so that it does not swallow
    // this record.
    char last = '\n';
    if (readable && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
      line.insert(line.begin(), '\n');
  }
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(line.size()))
    why = written < 0 ? OpenRefusal(errno) : OpenRefusal(ENOSPC);
  else if (synced && fdatasync(fd) != 0)
    why = OpenRefusal(errno);
  close(fd);  // the lock goes with it
  return why;
}

std::vector<HistoryEntry> HistoryRecords(const std::string& bytes) {
  std::vector<HistoryEntry> entries;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string::npos) break;  // a torn last line
    HistoryEntry entry;
    entry.line = bytes.substr(at, end - at);
    at = end + 1;
    if (!entry.line.empty() && entry.line.back() == '\r') entry.line.pop_back();
    if (ParseJsonObject(entry.line, entry.record)) entries.push_back(std::move(entry));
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
