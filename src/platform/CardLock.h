// One program at a time on the card: two programs would interleave their port accesses on the
// card's shared register window and could ruin the flash.
#pragma once
#include <sys/types.h>

#include <string>

// The lock file lies in a folder of its own where only root creates files: nobody else can make
// the lock file first and keep the card from the others, nor put a link in its place. The folder
// belongs to root and the group of those who may drive the card (the package makes it at boot;
// elsewhere root's run makes it). There is no other place: a lock that cannot be used there ends
// the program, since two programs that each found "a" lock would drive the card together.
inline constexpr const char* kCardLockFolder = "/run/qelbas-spi";
inline constexpr const char* kCardLockName = "qelbas_spi.lock";
inline constexpr const char* kCardLockPath = "/run/qelbas-spi/qelbas_spi.lock";
// The group of those who may drive the card: the folder and the lock file are open to it
// (folder 0750, lock file 0640: the lock is taken through a descriptor opened for reading).
// Where the group does not exist (yet), root makes them open to everyone who may run the tool
// (0755, 0644), and root's next run after the group came gives them to it.
inline constexpr const char* kCardLockGroup = "qelbas";

// Takes the card's lock for the rest of the process's life. To be called while the process
// still holds its capabilities. Run as root it makes the folder and the lock file where they are
// missing and corrects their group and mode. False with one line in `error` when another process
// holds it (naming its process id where the system tells it) or the lock cannot be used (naming
// the folder or file, why, and what to do).
bool LockCard(std::string& error);

// The id of the local group `name` from /etc/group (not through the name service, which a static
// executable must not load). False where there is no such group.
bool LocalGroupId(const char* name, gid_t& gid);
