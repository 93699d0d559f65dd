// One program at a time on a card: the emulator's lock is its folder and its flash file, the
// card's a lock file; a second instance ends at start naming the holder and touches nothing. The
// card's lock cases run in a mount namespace of their own (PrivateLockFolders.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FieldFolder.h"
#include "PrivateLockFolders.h"
#include "TmuxSession.h"
#include "platform/CardLock.h"
#include "platform/HwPorts.h"

namespace {

TEST(OneAtATime, ASecondEmulatorInTheFolderEndsAtStartNamingTheFirst) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  TmuxSession first("sh -c 'echo $$ > first.pid; exec ./QelBas_SPI_sim /MENU'", f.dir.Path());
  ASSERT_TRUE(first.WaitForText("<B> Prg + Chk", 30000)) << first.Text();
  // A log of the first run that the second must leave alone.
  first.SendText("c");
  ASSERT_TRUE(first.WaitForText(" Check Flash Content Failed!", 30000)) << first.Text();
  const std::string log = ReadFile(f.dir / "QelBas_Chk.log");
  ASSERT_FALSE(log.empty());
  std::string firstPid = ReadFile(f.dir / "first.pid");
  firstPid.erase(firstPid.find_last_not_of("\n") + 1);

  // A flash file of its own changes nothing: the folder's logs are the first card's.
  const std::pair<const char*, const char*> starts[] = {
      {"", "/C"}, {"", "/F /SURE"}, {"", ""}, {"QELBAS_SIM_FLASH=other.flash ", "/C"}};
  for (const auto& [env, args] : starts) {
    std::string cmd = "cd '" + f.dir.Path() + "' && " + env + "./QelBas_SPI_sim " + args +
                      " </dev/null >out.txt 2>err.txt";
    int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
    const std::string err = ReadFile(f.dir / "err.txt");
    EXPECT_THAT(err, HasSubstr("in use by process " + firstPid)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(ReadFile(f.dir / "QelBas_Chk.log"), log);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "QelBas_SPI.log")) << args;
    EXPECT_FALSE(std::filesystem::exists(f.dir / "other.flash")) << args;
  }
  first.SendKeys({"Enter"});
  ASSERT_TRUE(first.WaitForText("File: QelBas_Chk.log")) << first.Text();
  first.SendKeys({"Escape"});
  ASSERT_TRUE(first.WaitForText("<B> Prg + Chk")) << first.Text();
  // A letter close behind an Esc may be the rest of a split Alt key and runs nothing: a key
  // without a character in between makes it a key of its own, with no wait.
  first.SendKeys({"Enter"});
  first.SendText("q");
  ASSERT_TRUE(first.WaitForExit());
}

// LockCard in a child process (this one never holds the card's lock), with or without the
// capabilities a root process has; the child holds what it took until the object goes.
class LockInChild {
 public:
  explicit LockInChild(bool withCapabilities = true) {
    if (pipe(result_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(result_[0]);
      close(release_[1]);  // the parent's end: its closing releases the child
      std::string error;
      const bool taken = (withCapabilities || DropCapabilities(error)) && LockCard(error);
      const std::string report = std::string(taken ? "y" : "n") + error;
      ssize_t n = write(result_[1], report.data(), report.size());
      close(result_[1]);
      char c;
      n = read(release_[0], &c, 1);
      (void)n;
      _exit(0);
    }
    close(result_[1]);
    close(release_[0]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(result_[0], buf, sizeof buf)) > 0) report.append(buf, n);
    taken = report.starts_with("y");
    error = report.empty() ? "no report" : report.substr(1);
  }
  ~LockInChild() {
    if (pid_ <= 0) return;
    close(release_[1]);
    waitpid(pid_, nullptr, 0);
    close(result_[0]);
  }
  pid_t Pid() const { return pid_; }

  bool taken = false;
  std::string error;

 private:
  pid_t pid_ = -1;
  int result_[2] = {-1, -1};
  int release_[2] = {-1, -1};
};

void MakeLockFolder(mode_t mode = 01777) {
  mkdir(kCardLockFolder, 0755);
  chmod(kCardLockFolder, mode);
}

TEST(CardLock, OneHolderOnlyTheCardsGroupMayOpenItAndItsHolderIsNamed) {
  QELBAS_IN_PRIVATE_LOCK_FOLDERS();
  // A group database of the namespace's own, with the card's group in it.
  WriteFile("/tmp/group", ReadFile("/etc/group") + "qelbas:x:4242:\n");
  ASSERT_EQ(std::system("mount --bind /tmp/group /etc/group"), 0);
  MakeLockFolder();
  {
    LockInChild holder;
    ASSERT_TRUE(holder.taken) << holder.error;
    struct stat st {};
    ASSERT_EQ(lstat(kCardLockPath, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, 4242u);
    LockInChild second;
    EXPECT_FALSE(second.taken);
    EXPECT_THAT(second.error, HasSubstr("in use by process " + std::to_string(holder.Pid())));
  }
  // An earlier version's lock file open to everyone is closed to others at the next lock.
  ASSERT_EQ(chmod(kCardLockPath, 0666), 0);
  {
    LockInChild again;
    ASSERT_TRUE(again.taken) << again.error;
  }
  struct stat st {};
  ASSERT_EQ(lstat(kCardLockPath, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_FALSE(std::filesystem::exists(kCardLockFallbackPath));
}

TEST(CardLock, ALockFileThatCannotBeUsedIsRefusedNeverPassedOver) {
  QELBAS_IN_PRIVATE_LOCK_FOLDERS();
  struct Case {
    const char* what;
    std::function<void()> setUp;
    bool withCapabilities;
    const char* said;
  };
  const Case cases[] = {
      {"a link", [] { ASSERT_EQ(symlink("/tmp/elsewhere", kCardLockPath), 0); }, true,
       "cannot use the card's lock file /run/lock/qelbas_spi.lock: it is a symbolic link"},
      {"a FIFO", [] { ASSERT_EQ(mkfifo(kCardLockPath, 0666), 0); }, true,
       "cannot use the card's lock file /run/lock/qelbas_spi.lock: it is not a regular file"},
      {"a folder", [] { ASSERT_EQ(mkdir(kCardLockPath, 0777), 0); }, true,
       "cannot use the card's lock file /run/lock/qelbas_spi.lock: it is a folder"},
      {"another user's file, read-only to others",
       [] {
         WriteFile(kCardLockPath, "");
         ASSERT_EQ(chown(kCardLockPath, 65534, 65534), 0);
         ASSERT_EQ(chmod(kCardLockPath, 0644), 0);
       },
       false, "cannot use the card's lock file /run/lock/qelbas_spi.lock: Permission denied"},
      {"a read-only lock folder",
       [] { ASSERT_EQ(std::system("mount -t tmpfs -o ro,mode=1777 ro /run/lock"), 0); }, true,
       "cannot create the card's lock file /run/lock/qelbas_spi.lock: Read-only file system"},
      {"a lock folder only its owner may write to",
       [] {
         ASSERT_EQ(chown(kCardLockFolder, 65534, 65534), 0);
         ASSERT_EQ(chmod(kCardLockFolder, 0755), 0);
       },
       false,
       "cannot create the card's lock file /run/lock/qelbas_spi.lock: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeLockFolder();
    c.setUp();
    {
      LockInChild lock(c.withCapabilities);
      EXPECT_FALSE(lock.taken);
      EXPECT_THAT(lock.error, HasSubstr(c.said));
    }
    EXPECT_FALSE(std::filesystem::exists(kCardLockFallbackPath));
    std::system("umount /run/lock 2>/dev/null; rm -rf /run/lock");
  }
  // Root's own lock file of another owner is root's to take while it holds its capabilities.
  MakeLockFolder();
  WriteFile(kCardLockPath, "");
  ASSERT_EQ(chown(kCardLockPath, 65534, 65534), 0);
  ASSERT_EQ(chmod(kCardLockPath, 0600), 0);
  LockInChild root;
  EXPECT_TRUE(root.taken) << root.error;
}

TEST(CardLock, TmpOnlyWhereThereIsNoLockFolder) {
  QELBAS_IN_PRIVATE_LOCK_FOLDERS();
  ASSERT_FALSE(std::filesystem::exists(kCardLockFolder));
  EXPECT_EQ(CardLockPath(), kCardLockFallbackPath);
  LockInChild lock;
  ASSERT_TRUE(lock.taken) << lock.error;
  struct stat st {};
  ASSERT_EQ(lstat(kCardLockFallbackPath, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

#ifdef QELBAS_PORTTRAP_EXE
// The card's executable, through the port trap: its lock file never takes what it says (standard
// error closed), and a lock file it cannot use ends it at start with the reason.
TEST(CardLock, TheCardsExecutableKeepsItsLockFileCleanAndRefusesOneItCannotUse) {
  QELBAS_IN_PRIVATE_LOCK_FOLDERS();
  MakeLockFolder();
  FieldFolder f(QELBAS_HW_EXE, 0x200);
  const std::string trap = "cd '" + f.dir.Path() +
                           "' && ASAN_OPTIONS=detect_leaks=0 QELBAS_SIM_FLASH=card.flash "
                           "setsid -w '" +
                           QELBAS_PORTTRAP_EXE + "' ";
  // The shell closes standard error for the tool alone: the trap's own are open.
  CommandResult run = RunCommand(trap + "/bin/sh -c 'exec ./QelBas_SPI /C 2>&-' </dev/null");
  if (run.output.find("ptrace") != std::string::npos) GTEST_SKIP() << run.output;
  ASSERT_TRUE(std::filesystem::exists(kCardLockPath)) << run.output;
  EXPECT_EQ(ReadFile(kCardLockPath), "");

  std::filesystem::remove(kCardLockPath);
  ASSERT_EQ(symlink("/tmp/elsewhere", kCardLockPath), 0);
  run = RunCommand(trap + "./QelBas_SPI /C </dev/null");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output,
            "QelBas_SPI: cannot use the card's lock file /run/lock/qelbas_spi.lock: it is a "
            "symbolic link\n");
  EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(kCardLockFallbackPath));
}
#endif

}  // namespace
