// One program at a time on a card: the emulator's lock is its folder's lock file and its flash
// file, the card's a lock file; a second instance ends at start naming the holder and touches
// nothing. The card's lock cases run in a mount namespace of their own (PrivateLockFolders.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "FieldFolder.h"
#include "PrivateLockFolders.h"
#include "TmuxSession.h"
#include "platform/CardLock.h"
#include "platform/HwPorts.h"

namespace {

// Anyone who may read a folder may hold a lock on it: the emulator's lock is a file open to the
// folder's group alone, so a lock on the folder itself (a user outside the group) stops nothing.
TEST(OneAtATime, ALockOnTheFolderItselfStopsNoEmulator) {
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  const int folder = open(f.dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX | LOCK_NB), 0);
  const int status = std::system(("cd '" + f.dir.Path() +
                                  "' && ./QelBas_SPI_sim /F /SURE </dev/null >out.txt 2>&1")
                                     .c_str());
  close(folder);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(f.dir / "out.txt");
  struct stat st {};
  ASSERT_EQ(lstat((f.dir / "QelBas_Sim.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);  // nobody outside the group opens it
}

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

// Who takes the lock: root, a member of the card's group, or someone else.
struct Who {
  uid_t uid;
  std::vector<gid_t> groups;  // the first is the primary group
};
constexpr gid_t kCardGroup = 4242;
const Who kRoot{0, {0}};
const Who kMember{4243, {4243, kCardGroup}};
const Who kOutsider{4244, {4244}};

// LockCard in a child process as `who` (this one never holds the card's lock); the child holds
// what it took until the object goes.
class LockInChild {
 public:
  explicit LockInChild(const Who& who = kRoot) {
    if (pipe(result_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(result_[0]);
      close(release_[1]);  // the parent's end: its closing releases the child
      std::string error;
      bool taken = false;
      if (setgroups(who.groups.size(), who.groups.data()) != 0 ||
          setresgid(who.groups[0], who.groups[0], who.groups[0]) != 0 ||
          setresuid(who.uid, who.uid, who.uid) != 0)
        error = "cannot become uid " + std::to_string(who.uid);
      else
        taken = LockCard(error);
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

// The namespace's group database gains (or loses) the card's group, with kMember in it.
void SetCardGroup(bool exists) {
  static const std::string machine = ReadFile("/etc/group");
  WriteFile("/tmp/group", machine + (exists ? "qelbas:x:4242:\n" : ""));
  std::system("mountpoint -q /etc/group || mount --bind /tmp/group /etc/group");
}

std::string Owner(const char* path) {
  struct stat st {};
  if (lstat(path, &st) != 0) return "missing";
  char text[48];
  std::snprintf(text, sizeof text, "%u:%u %04o", st.st_uid, st.st_gid, st.st_mode & 07777u);
  return text;
}

// Whether `who` can make any file in the lock folder: a lock file made first, or one of another
// name, would let them keep the card from the others.
bool CanMakeFileInLockFolder(const Who& who) {
  const std::string cmd = "setpriv --reuid=" + std::to_string(who.uid) + " --regid=" +
                          std::to_string(who.groups[0]) + " --groups=" +
                          std::to_string(who.groups.back()) +
                          " sh -c ': >/run/qelbas-spi/squat' 2>/dev/null";
  const bool made = std::system(cmd.c_str()) == 0;
  unlink("/run/qelbas-spi/squat");
  return made;
}

TEST(CardLock, RootMakesTheFolderForTheGroupOneHolderAtATimeNobodyElseCanSquat) {
  QELBAS_IN_PRIVATE_LOCK_FOLDERS();
  SetCardGroup(true);
  {
    LockInChild member(kMember);  // nothing there yet: only root makes the folder
    EXPECT_FALSE(member.taken);
    EXPECT_EQ(member.error,
              "cannot use the card's lock folder /run/qelbas-spi: it does not exist; a run of "
              "QelBas_SPI as root makes it (the package makes it at boot)");
  }
  {
    LockInChild holder;
    ASSERT_TRUE(holder.taken) << holder.error;
    EXPECT_EQ(Owner(kCardLockFolder), "0:4242 0750");
    EXPECT_EQ(Owner(kCardLockPath), "0:4242 0640");
    for (const Who& who : {kRoot, kMember}) {
      LockInChild second(who);
      EXPECT_FALSE(second.taken);
      EXPECT_EQ(second.error, "the card is in use by process " + std::to_string(holder.Pid()) +
                                  " (one program at a time on the card; lock "
                                  "/run/qelbas-spi/qelbas_spi.lock)");
    }
  }
  {
    LockInChild member(kMember);
    ASSERT_TRUE(member.taken) << member.error;
    LockInChild root;
    EXPECT_THAT(root.error, HasSubstr("in use by process " + std::to_string(member.Pid())));
  }
  LockInChild outsider(kOutsider);
  EXPECT_FALSE(outsider.taken);
  EXPECT_EQ(outsider.error,
            "cannot use the card's lock folder /run/qelbas-spi: Permission denied (it is open to "
            "the group qelbas only; as root: adduser NAME qelbas, which holds from the next "
            "login)");
  for (const Who& who : {kMember, kOutsider}) EXPECT_FALSE(CanMakeFileInLockFolder(who));
  EXPECT_TRUE(CanMakeFileInLockFolder(kRoot));  // the probe itself works
  // Nothing anywhere else: no other place is ever used.
  EXPECT_FALSE(std::filesystem::exists("/tmp/qelbas_spi.lock"));
  EXPECT_FALSE(std::filesystem::exists("/run/lock/qelbas_spi.lock"));
}

TEST(CardLock, ALockRootMadeBeforeTheGroupExistedDoesNotLockMembersOut) {
  QELBAS_IN_PRIVATE_LOCK_FOLDERS();
  SetCardGroup(false);
  {
    LockInChild root;
    ASSERT_TRUE(root.taken) << root.error;
  }
  EXPECT_EQ(Owner(kCardLockFolder), "0:0 0755");
  EXPECT_EQ(Owner(kCardLockPath), "0:0 0644");
  EXPECT_FALSE(CanMakeFileInLockFolder(kOutsider));
  // The group is made and a technician added; before root runs again the member still takes the
  // lock (through a descriptor opened for reading), and is still kept out while root holds it.
  SetCardGroup(true);
  {
    LockInChild member(kMember);
    ASSERT_TRUE(member.taken) << member.error;
    LockInChild root;
    EXPECT_FALSE(root.taken);
  }
  {
    LockInChild root;
    ASSERT_TRUE(root.taken) << root.error;
    LockInChild member(kMember);
    EXPECT_THAT(member.error, HasSubstr("in use by process " + std::to_string(root.Pid())));
  }
  // Root's run gave both to the group and closed them to others.
  EXPECT_EQ(Owner(kCardLockFolder), "0:4242 0750");
  EXPECT_EQ(Owner(kCardLockPath), "0:4242 0640");
  LockInChild member(kMember);
  EXPECT_TRUE(member.taken) << member.error;
  LockInChild outsider(kOutsider);
  EXPECT_FALSE(outsider.taken);
}

TEST(CardLock, ALockThatCannotBeUsedIsRefusedNeverPassedOver) {
  QELBAS_IN_PRIVATE_LOCK_FOLDERS();
  SetCardGroup(true);
  const auto folder = [](mode_t mode, uid_t uid = 0) {
    ASSERT_EQ(mkdir(kCardLockFolder, mode), 0);
    ASSERT_EQ(chmod(kCardLockFolder, mode), 0);
    ASSERT_EQ(chown(kCardLockFolder, uid, kCardGroup), 0);
  };
  const auto lockFile = [](uid_t uid, mode_t mode) {
    WriteFile(kCardLockPath, "");
    ASSERT_EQ(chown(kCardLockPath, uid, kCardGroup), 0);
    ASSERT_EQ(chmod(kCardLockPath, mode), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> setUp;
    Who who;
    const char* said;  // after "cannot use the card's lock " unless it starts otherwise
  };
  const Case cases[] = {
      {"a link in the folder's place",
       [] { ASSERT_EQ(symlink("/tmp", kCardLockFolder), 0); }, kRoot,
       "folder /run/qelbas-spi: it is a symbolic link"},
      {"a file in the folder's place", [] { WriteFile(kCardLockFolder, ""); }, kRoot,
       "folder /run/qelbas-spi: it is not a folder"},
      {"a folder someone else owns", [&] { folder(0755, 65534); }, kRoot,
       "folder /run/qelbas-spi: it must belong to root and be writable by root alone (it has "
       "owner uid 65534, mode 0755)"},
      {"a folder the group may write, seen by a member", [&] { folder(01775); }, kMember,
       "folder /run/qelbas-spi: it must belong to root and be writable by root alone (it has "
       "owner uid 0, mode 1775); a run of QelBas_SPI as root corrects it"},
      {"the lock file missing, seen by a member", [&] { folder(0750); }, kMember,
       "file /run/qelbas-spi/qelbas_spi.lock: it does not exist; a run of QelBas_SPI as root "
       "makes it (the package makes it at boot)"},
      {"a lock file the group may not read", [&] { folder(0750); lockFile(0, 0600); }, kMember,
       "file /run/qelbas-spi/qelbas_spi.lock: Permission denied (it must be readable by the "
       "group qelbas; a run of QelBas_SPI as root corrects it)"},
      {"a link in the lock file's place",
       [&] { folder(0750); ASSERT_EQ(symlink("/tmp/elsewhere", kCardLockPath), 0); }, kRoot,
       "file /run/qelbas-spi/qelbas_spi.lock: it is a symbolic link"},
      {"a FIFO", [&] { folder(0750); ASSERT_EQ(mkfifo(kCardLockPath, 0666), 0); }, kRoot,
       "file /run/qelbas-spi/qelbas_spi.lock: it is not a regular file"},
      {"a folder", [&] { folder(0750); ASSERT_EQ(mkdir(kCardLockPath, 0777), 0); }, kRoot,
       "file /run/qelbas-spi/qelbas_spi.lock: it is a folder"},
      {"another user's lock file", [&] { folder(0750); lockFile(65534, 0644); }, kRoot,
       "file /run/qelbas-spi/qelbas_spi.lock: it belongs to uid 65534, not root (remove it "
       "while no program drives the card)"},
      {"a lock file with a second name",
       [&] {
         folder(0750);
         lockFile(0, 0600);
         ASSERT_EQ(link(kCardLockPath, "/run/qelbas-spi/shadow"), 0);
       },
       kRoot,
       "file /run/qelbas-spi/qelbas_spi.lock: it has more than one name (remove it while no "
       "program drives the card)"},
      {"a read-only /run", [] { ASSERT_EQ(std::system("mount -o remount,ro /run"), 0); }, kRoot,
       "~cannot make the card's lock folder /run/qelbas-spi: Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system("mount -o remount,rw /run; rm -rf /run/qelbas-spi");
    c.setUp();
    const std::string before = Owner(kCardLockPath);
    {
      LockInChild lock(c.who);
      EXPECT_FALSE(lock.taken);
      const std::string said = c.said[0] == '~' ? std::string(c.said + 1)
                                                : "cannot use the card's lock " + std::string(c.said);
      EXPECT_EQ(lock.error, said);
    }
    EXPECT_EQ(Owner(kCardLockPath), before);  // nothing behind the name changed
    EXPECT_FALSE(std::filesystem::exists("/tmp/qelbas_spi.lock"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere"));
  }
  std::system("mount -o remount,rw /run");
}

#ifdef QELBAS_PORTTRAP_EXE
// The card's executable, through the port trap: its lock file never takes what it says (standard
// error closed), and a lock it cannot use ends it at start with the reason.
TEST(CardLock, TheCardsExecutableKeepsItsLockFileCleanAndRefusesOneItCannotUse) {
  QELBAS_IN_PRIVATE_LOCK_FOLDERS();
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
            "QelBas_SPI: cannot use the card's lock file /run/qelbas-spi/qelbas_spi.lock: it is "
            "a symbolic link\n");
  EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere"));
}
#endif

}  // namespace
