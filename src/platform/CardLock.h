// One program at a time on the card: two programs would interleave their port accesses on the
// card's shared register window and could ruin the flash.
#pragma once
#include <string>

// The lock file lies in the system's lock folder; only on a system without that folder in /tmp.
// A lock file that exists but cannot be used is never passed over for the other place: two
// programs would then each hold "the" lock.
inline constexpr const char* kCardLockFolder = "/run/lock";
inline constexpr const char* kCardLockPath = "/run/lock/qelbas_spi.lock";
inline constexpr const char* kCardLockFallbackPath = "/tmp/qelbas_spi.lock";
// The group of those who may drive the card: a lock file made here gets it (where the group
// exists and the process may give it) and mode 0660, so that its members may take the lock and
// nobody else may hold it.
inline constexpr const char* kCardLockGroup = "qelbas";

// The lock file of this system: kCardLockPath, or kCardLockFallbackPath where kCardLockFolder
// does not exist.
std::string CardLockPath();

// Takes the card's lock for the rest of the process's life. To be called while the process
// still holds its capabilities (root's access to a lock file of another owner rests on them).
// False with one line in `error` when another process holds it (naming its process id) or the
// lock file cannot be used (naming it and why).
bool LockCard(std::string& error);
