// Opening files in a folder that other users may write: the tool's folder on a service PC that
// technicians and root share, where anyone of the group may have put anything at a name the tool
// or the emulator uses. Every file written there goes through here, so that what stands at the
// name is what gets written:
// - the name is never followed as a symbolic link (the write would land wherever it points);
// - a FIFO, a device or a folder is refused without being waited on or opened for writing;
// - a file with more than one link is neither emptied nor written (its other name may be a file
//   the user running could not otherwise write);
// - a missing file is made exclusively, an existing one opened without O_CREAT (which the kernel
//   refuses on another user's file in a sticky folder), and emptied only once it is known to be
//   a plain file of its own;
// - a file to be started empty that this user may not write but may remove (another user's file
//   in a folder of this user's own: root's run, which gives up its capabilities, finds a log a
//   member's run made) is removed and made afresh, exclusively, as this user's.
// Files made here get mode 0664 less the umask, and in a setgid folder (the group's, as the
// package makes the tool's folder) a file of this user is left writable by the group, so the next
// technician's run can write it again. A refusal comes with its reason in the words the messages
// use ("it is a symbolic link", ...); nothing behind the name changes.
#pragma once
#include <sys/types.h>

#include <functional>
#include <istream>
#include <memory>
#include <string>

// How a file to write is opened.
struct WriteOpen {
  bool create = true;      // a missing file is made; false: it must be there
  bool exclusive = false;  // the file must not be there yet (made by this open alone)
  bool empty = true;       // started empty, once it is known to be a file that may be written
  bool readToo = false;    // opened for reading as well (a file mapped shared)
};

// Opens `path` to write by the rules above. Returns the descriptor (blocking, close-on-exec), or
// -1 with the reason in `why` and errno set (EEXIST: an exclusive open found the name taken).
int SafeOpenToWrite(const std::string& path, const WriteOpen& how, std::string& why);

// Opens `path` to read: never waiting on a FIFO, only a plain file of one link, and a symbolic link followed
// only where root or the user running owns it: a link another user planted must not make the
// run read a file of that user's choosing (root's run would program the card from a file only
// root may read, and the flash then shows it to everyone). Returns the descriptor or -1 with
// `why` and errno set.
int SafeOpenToRead(const std::string& path, std::string& why);

// Writes the file's whole content through `fill` (which writes into the descriptor it is given
// and returns false with errno set when it cannot). The content is made aside, in a file without
// a name where the file system has them or under a temporary name made exclusively where it has
// not (vfat, kernels before 3.11), and then put in the file's place, so that a run cut short
// leaves the earlier content. Where the folder lets this user write the file but not replace its
// name (another user's file in a sticky folder), it is written in place instead. False with the
// reason in `why`; the file is then as it was, except after a failed write in place.
bool SafeReplaceFile(const std::string& path, const std::function<bool(int fd)>& fill,
                     std::string& why);

// A file without a name in `path`'s folder, opened read-write, to be named by SafeNameUnnamed once
// it is whole. -1 with errno set; EOPNOTSUPP, EISDIR or EINVAL mean that the file system (or the
// kernel) has no such files: the caller then makes it under a temporary name.
int SafeOpenUnnamed(const std::string& path);
// Gives the file made by SafeOpenUnnamed the name `path`, only if the name is free (EEXIST when
// another process took it meanwhile). False with errno set.
bool SafeNameUnnamed(int fd, const std::string& path);
// Whether an errno of SafeOpenUnnamed says that the file system has no files without a name.
bool NoUnnamedFiles(int error);
// For tests: false makes every folder one without files without a name (vfat, old kernels), so
// that the temporary names taken in their place are tried on any machine.
void SafeUnnamedFilesForTests(bool available);

// A file opened by SafeOpenToRead, read as a stream. When it could not be opened, the stream is
// failed and Refusal() says why.
class SafeInFile : public std::istream {
 public:
  explicit SafeInFile(const std::string& path);
  ~SafeInFile() override;
  SafeInFile(const SafeInFile&) = delete;
  SafeInFile& operator=(const SafeInFile&) = delete;
  bool is_open() const { return fd_ >= 0; }
  const std::string& Refusal() const { return refusal_; }
  // The file's size when it was opened.
  off_t Size() const { return size_; }
  // The file's descriptor (for its modification time and the like); -1 when not open.
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  off_t size_ = 0;
  std::string refusal_;
  std::unique_ptr<std::streambuf> buffer_;
};
