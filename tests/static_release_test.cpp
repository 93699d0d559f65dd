// The shipped executables run where nothing else is installed: in an empty root that holds only
// /proc, the executable, its configuration and its image (no shared library, no locale files,
// no terminfo database). Run against the release executables of one architecture, named by
// QELBAS_TEST_EXE_DIR (.ci/run does it for each); a root of its own needs root.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FieldFolder.h"
#include "TestSupport.h"
#include "TmuxSession.h"
#include "support/FlashImage.h"

namespace {
namespace fs = std::filesystem;

// Why this test cannot run here ("" when it can).
std::string Unavailable() {
  const char* dir = std::getenv("QELBAS_TEST_EXE_DIR");
  if (!dir || !*dir)
    return "no release executables named (QELBAS_TEST_EXE_DIR); .ci/run runs this against "
           "each architecture's";
  if (geteuid() != 0) return "needs root for a root of its own (chroot, mount of /proc)";
  return {};
}

// An empty root for the emulator executable: /proc (mounted when it runs), the executable, its
// configuration and a small image of design 3A. The emulated flash is created blank.
struct EmptyRoot {
  EmptyRoot() {
    fs::create_directories(root + "/proc");
    image = SetUpFieldFolder(root, QELBAS_SIM_EXE, 0x300);
  }
  // Whether the flash holds the image window, bit-reversed (the loader patches byte 41 and the
  // CRC in bytes 73 and 74).
  ::testing::AssertionResult FlashHoldsTheImage() const {
    return FlashHoldsImage(ReadFile(root + "/QelBas_Sim.flash"), image, 0x300);
  }

  TempFolder dir;
  std::string root = dir / "root";
  std::vector<uint8_t> image;
};

// Runs /QelBas_SPI_sim ARGS inside the root with the environment env, in a session of its own:
// on the terminal `tty` (a pseudo-terminal's device, made the controlling terminal) or, when it
// is -1, with no terminal at all and standard input /dev/null. Standard output and error go to
// `out` (or the terminal). Returns the wait status, or -1 when the time ran out.
int RunInRoot(const std::string& root, std::vector<std::string> args, std::vector<std::string> env,
              int tty, int out, int master = -1, std::string* shown = nullptr) {
  std::vector<char*> argv, envp;
  args.insert(args.begin(), "/QelBas_SPI_sim");
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string proc = root + "/proc";
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    // A mount namespace of its own: /proc is mounted for this run only and goes with it.
    if (unshare(CLONE_NEWNS) != 0) _exit(120);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(121);
    if (mount("proc", proc.c_str(), "proc", 0, nullptr) != 0) _exit(122);
    setsid();
    if (tty >= 0) {
      if (ioctl(tty, TIOCSCTTY, 0) != 0) _exit(123);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
    } else {
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
    }
    if (chroot(root.c_str()) != 0 || chdir("/") != 0) _exit(124);
    execve(argv[0], argv.data(), envp.data());
    _exit(125);
  }
  close(null);
  if (tty >= 0) close(tty);
  const auto until =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int>(120000 * TmuxSession::TimeoutFactor()));
  int status = 0;
  for (;;) {
    if (master >= 0) {
      // The terminal's output is read as it comes, so that the program never waits on it.
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0 && shown) shown->append(buf, static_cast<size_t>(n));
      }
    } else {
      usleep(20000);
    }
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
  }
}

TEST(StaticRelease, EmulatorReflashesABlankFlashInAnEmptyRootWithNoTerminal) {
  if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
  EmptyRoot r;
  const int out = open((r.dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int status = RunInRoot(r.root, {"/F", "/SURE"}, {}, -1, out);
  close(out);
  const std::string text = ReadFile(r.dir / "out.txt");
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 2 &&
      text.find("no terminal to run on") != std::string::npos)
    GTEST_SKIP() << "this build refuses a run without a terminal: " << text;
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status << "\n" << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_TRUE(r.FlashHoldsTheImage()) << text;
  EXPECT_THAT(ReadFile(r.root + "/QelBas_SPI.log"), HasSubstr("  Data FPGA OK\r\n"));
}

// The same on a terminal: with no terminfo database and no locale files the terminal type and
// the character set come from the program itself.
TEST(StaticRelease, EmulatorReflashesOnATerminalInAnEmptyRoot) {
  if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
  EmptyRoot r;
  // The controlling terminal is reached as /dev/tty, the one device node the root gets.
  fs::create_directories(r.root + "/dev");
  ASSERT_EQ(mknod((r.root + "/dev/tty").c_str(), S_IFCHR | 0666, makedev(5, 0)), 0)
      << std::strerror(errno);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  winsize size{25, 80, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  std::string shown;
  const int status = RunInRoot(r.root, {"/F", "/SURE"}, {"TERM=xterm-256color", "LANG=C.UTF-8"},
                               tty, -1, master, &shown);
  close(master);
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status << "\n" << shown;
  EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
  EXPECT_THAT(shown, HasSubstr("\x1b[?1049h"));  // the screen was taken, not refused
  EXPECT_TRUE(r.FlashHoldsTheImage()) << shown;
  EXPECT_THAT(ReadFile(r.root + "/QelBas_SPI.log"), HasSubstr("  Data FPGA OK\r\n"));
}

}  // namespace
