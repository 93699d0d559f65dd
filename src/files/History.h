// The history of a card: "QelBas_SPI.history" beside the executable, one JSON record a line,
// appended to by every run that works on the card (app/RunRecord.h makes the records).
//
// The file lies in the tool's shared folder, like the logs: it is opened through the safe open
// (files/SafeOpen.h), never through a link, never waiting on a FIFO, without O_CREAT when it is
// there, and made 0664 for the group. Each record goes in by one write() with O_APPEND, so that
// records of members and root, appending to each other's file, never mix.
//
// Bounded: past kHistoryBound the oldest records give way. The sticky folder lets neither a
// member rename or remove root's file nor root's run (which holds no capability) a member's, so
// the file is trimmed in place: under an flock on the file itself the kept records are written
// at its start and the file cut after them; every appender takes the same lock. The newest
// records are kept, and beside them the last verified reflash and the last write cut short, so
// that a failing job every minute never pushes them out of reach. Where the file cannot be read
// or locked, appends go on past the bound. A history this user may read but not write (root's
// run, which holds no capability, on a member's file) is written anew with the record where the
// folder lets this user replace the name (its owner's run), under the same lock.
//
// A reader skips a torn or unparsable line and never fails on it.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "files/Json.h"

inline constexpr const char* kHistoryName = "QelBas_SPI.history";
inline constexpr off_t kHistoryBound = off_t{1} << 20;

// Appends one record (one line of JSON, without its end) to the history at `path`. synced: on the
// disk before this returns (the record before a flash write). "" when written, the reason
// otherwise.
std::string AppendHistory(const std::string& path, const std::string& record, bool synced,
                          off_t bound = kHistoryBound);

// One record read back.
struct HistoryEntry {
  std::string line;
  JsonRecord record;
};
// The records of the history at `path` that parse, oldest first. A missing file is an empty
// history. False with the reason when the file cannot be read.
bool ReadHistory(const std::string& path, std::vector<HistoryEntry>& entries, std::string& why);
// The records of a history's bytes, oldest first, torn and unparsable lines skipped (keys: only
// these are kept of each record; null: all).
std::vector<HistoryEntry> HistoryRecords(const std::string& bytes,
                                         const std::vector<std::string>* keys = nullptr);

// Whether the record is a run's end ("event": "ended"), a write's start ("started").
bool IsEnded(const HistoryEntry& entry);
bool IsStarted(const HistoryEntry& entry);
// Whether the record is a reflash that passed: the flash held the image, verified.
bool IsVerifiedReflash(const HistoryEntry& entry);
// Whether the started record at `index` has no ended record of its run after it: the write was
// cut short (power, SIGKILL), or is still going on.
bool IsCutShort(const std::vector<HistoryEntry>& entries, size_t index);
// The newest ended record, the newest verified reflash, the newest write cut short; null when
// there is none.
const HistoryEntry* LastRecord(const std::vector<HistoryEntry>& entries);
const HistoryEntry* LastVerifiedReflash(const std::vector<HistoryEntry>& entries);
const HistoryEntry* LastCutShort(const std::vector<HistoryEntry>& entries);
