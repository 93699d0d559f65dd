// The safe opens of files in a folder others may write: whatever another user put at a name is
// refused without a wait, and nothing behind the name changes.
#include "files/SafeOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FilesFixture.h"
#include "PlantedFiles.h"
#include "files/WriteAll.h"

namespace {
bool WriteText(int fd, const std::string& text) {
  return WriteAllAt(fd, text.data(), text.size(), 0);
}

// Every way a file is written refuses every planted kind, with its reason; the victim and the
// planted entry are as they were.
TEST_F(FilesTest, WritesRefuseWhatIsPlantedAtTheName) {
  WriteFile("victim", "victim's");
  for (const Planted& p : PlantedKinds()) {
    SCOPED_TRACE(p.kind);
    if (!Plant(p, "name", dir / "victim")) continue;
    std::string why;
    for (const WriteOpen how : {WriteOpen{}, WriteOpen{.empty = false, .readToo = true},
                                WriteOpen{.create = false}}) {
      errno = 0;
      EXPECT_EQ(SafeOpenToWrite("name", how, why), -1);
      EXPECT_EQ(why, p.refusal);
    }
    for (bool unnamed : {true, false}) {
      SafeUnnamedFilesForTests(unnamed);
      bool filled = false;
      EXPECT_FALSE(SafeReplaceFile("name", [&](int fd) { return filled = WriteText(fd, "x"); }, why));
      EXPECT_EQ(why, p.refusal);
      EXPECT_FALSE(filled) << "written aside although the name was refused";
    }
    SafeUnnamedFilesForTests(true);
    EXPECT_EQ(ReadFile("victim"), "victim's");
    EXPECT_TRUE(StillPlanted(p, "name"));
    Unplant("name");
  }
  EXPECT_EQ(Listing("."), "victim ");  // no temporary left behind
}

// Reads never wait on a FIFO, open nothing but plain files, and follow a link only where root or
// the user running made it.
TEST_F(FilesTest, ReadsOpenOnlyPlainFilesAndOwnLinks) {
  WriteFile("victim", "victim's");
  for (const Planted& p : PlantedKinds()) {
    SCOPED_TRACE(p.kind);
    if (!Plant(p, "name", dir / "victim")) continue;
    std::string why;
    const int fd = SafeOpenToRead("name", why);
    if (p.readable) {
      EXPECT_GE(fd, 0) << why;
      SafeInFile in("name");
      std::string text;
      EXPECT_TRUE(std::getline(in, text));
      EXPECT_EQ(text, "victim's");
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(why, p.readRefusal);
      SafeInFile in("name");
      EXPECT_FALSE(in.is_open());
      EXPECT_EQ(in.Refusal(), p.readRefusal);
    }
    if (fd >= 0) close(fd);
    Unplant("name");
  }
  // Another user's link is not followed, though it names a file of root's; nor is a chain that
  // passes through one.
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  ASSERT_EQ(symlink("victim", "theirs"), 0);
  ASSERT_EQ(lchown("theirs", 65534, 65534), 0);
  ASSERT_EQ(symlink("theirs", "mine"), 0);
  for (const char* name : {"theirs", "mine"}) {
    std::string why;
    EXPECT_EQ(SafeOpenToRead(name, why), -1) << name;
    EXPECT_EQ(why, "it is a symbolic link of another user") << name;
  }
}

// A missing file is made exclusively with the group's mode; an existing one is opened without
// O_CREAT and emptied only once it is known to be a plain file of its own.
TEST_F(FilesTest, MakesExclusivelyAndEmptiesOnlyWhatItMayWrite) {
  const mode_t old = umask(002);
  std::string why;
  int fd = SafeOpenToWrite("new", {}, why);
  ASSERT_GE(fd, 0) << why;
  close(fd);
  struct stat st {};
  ASSERT_EQ(stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  umask(old);

  WriteFile("new", "content");
  EXPECT_EQ(SafeOpenToWrite("new", {.exclusive = true}, why), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile("new"), "content");
  fd = SafeOpenToWrite("new", {.empty = false}, why);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(ReadFile("new"), "content");
  EXPECT_EQ(SafeOpenToWrite("missing", {.create = false}, why), -1);
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists("missing"));
  fd = SafeOpenToWrite("new", {}, why);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(ReadFile("new"), "");

  // A whole replacement leaves the earlier content where its fill fails, with or without files
  // without a name.
  for (bool unnamed : {true, false}) {
    SafeUnnamedFilesForTests(unnamed);
    WriteFile("record", "old");
    EXPECT_FALSE(SafeReplaceFile("record", [](int) { errno = ENOSPC; return false; }, why));
    EXPECT_EQ(why, "No space left on device");
    EXPECT_EQ(ReadFile("record"), "old");
    EXPECT_TRUE(SafeReplaceFile("record", [](int fd) { return WriteText(fd, "new"); }, why));
    EXPECT_EQ(ReadFile("record"), "new");
  }
  SafeUnnamedFilesForTests(true);
  EXPECT_EQ(Listing("."), "new record ");
}

// In a sticky folder shared by a group, each user's run writes what the other's run made: an
// existing file is opened without O_CREAT (which protected_regular refuses there), and a file
// that cannot be replaced by its name is written in place.
TEST_F(FilesTest, EachUserOfASharedFolderWritesTheOthersFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  SharedFolder shared(dir / "shared");
  const std::string log = shared.Path() + "/log", record = shared.Path() + "/record";
  auto write = [&](const std::string& path, const char* text) {
    std::string why;
    const int fd = SafeOpenToWrite(path, {}, why);
    const bool ok = fd >= 0 && WriteText(fd, text);
    if (fd >= 0) close(fd);
    return ok;
  };
  auto replace = [&](const char* text) {
    std::string why;
    return SafeReplaceFile(record, [&](int fd) { return WriteText(fd, text); }, why);
  };
  ASSERT_TRUE(write(log, "root's"));
  ASSERT_TRUE(replace("root's"));
  EXPECT_EQ(AsMember([&] { return write(log, "member's") && replace("member's"); }), 0);
  EXPECT_EQ(ReadFile(log), "member's");
  EXPECT_EQ(ReadFile(record), "member's");
  EXPECT_EQ(Listing(shared.Path()), "log record ");
  // And the other way round, for files a member made: root's run has given up its capabilities
  // and is not in the group, so the member's log is not root's to open; the folder is root's, so
  // the name is, and the log is made afresh. A file whose content is kept is not replaced.
  std::filesystem::remove(log);
  std::filesystem::remove(record);
  EXPECT_EQ(AsMember([&] { return write(log, "member's") && replace("member's"); }), 0);
  EXPECT_EQ(AsRootWithoutCapabilities([&] {
              std::string why;
              const int kept = SafeOpenToWrite(log, {.empty = false}, why);
              return kept < 0 && errno == EACCES && write(log, "root's") && replace("root's");
            }),
            0);
  EXPECT_EQ(ReadFile(log), "root's");
  EXPECT_EQ(ReadFile(record), "root's");
  struct stat st {};
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, kMemberGid);  // the group's again, and its to write: the member's next run
  EXPECT_EQ(st.st_mode & 0020, 0020u);
  EXPECT_EQ(AsMember([&] { return write(log, "member's again"); }), 0);
  EXPECT_EQ(Listing(shared.Path()), "log record ");
}
}  // namespace
