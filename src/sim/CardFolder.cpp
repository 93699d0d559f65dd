// Holding the emulator's folder: an exclusive flock on the folder itself excludes a second
// emulator; a shared record lock beside it only tells that second one who holds it.
#include "sim/CardFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

CardFolder::~CardFolder() {
  if (fd_ >= 0) close(fd_);
}

bool CardFolder::Hold(const std::string& folder, std::string& error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the emulator's folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    std::string who = "another emulator";
    if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0)
      who = "process " + std::to_string(holder.l_pid);
    close(fd);
    error = "the folder " + folder + " is in use by " + who +
            " (one emulated card per folder: the logs there are that card's)";
    return false;
  }
  struct flock mine {};
  mine.l_type = F_RDLCK;
  mine.l_whence = SEEK_SET;
  fcntl(fd, F_SETLK, &mine);
  fd_ = fd;
  return true;
}

}  // namespace sim
