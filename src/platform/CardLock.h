// One program at a time on the card: two programs would interleave their port accesses on the
// card's shared register window and could ruin the flash.
#pragma once
#include <string>

// The lock file: in the system's lock folder, or in /tmp where there is none.
inline constexpr const char* kCardLockPath = "/run/lock/qelbas_spi.lock";
inline constexpr const char* kCardLockFallbackPath = "/tmp/qelbas_spi.lock";

// Takes the card's lock for the rest of the process's life. False with one line in `error` when
// another process holds it (naming its process id) or the lock file cannot be used.
bool LockCard(std::string& error);
