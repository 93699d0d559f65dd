// The card's executable on the machine's own I/O ports where no card sits behind them (the ports
// read FF): the kernel's real ioperm, real in/out instructions, and the capability grant of a
// service PC, run by root and by a member of the card's group.
//
// Touching the ports of a machine nobody described is never safe: these run only where the
// environment says the ports lead to no card (QELBAS_TEST_REAL_PORTS=1, set inside the release
// tests' virtual PC), as root; the member's cases need QELBAS_TEST_USER, a user who is not root.
// One program at a time on the card: the cases take the card's lock, so they run one after another.
#include <gtest/gtest.h>

#ifdef QELBAS_HW_EXE
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "FieldFolder.h"
#include "TmuxSession.h"

namespace {

constexpr int kLong = 180000;  // ms; only a failure waits this long

std::string Unavailable() {
  const char* ports = std::getenv("QELBAS_TEST_REAL_PORTS");
  if (!ports || std::string(ports) != "1")
    return "this machine's ports are not known to lead to no card (QELBAS_TEST_REAL_PORTS=1 "
           "inside the release tests' virtual PC)";
  if (geteuid() != 0) return "needs root to open the ports and to act as another user";
  return {};
}

// The user the member's cases run as: QELBAS_TEST_USER, who must not be root.
const passwd* Member() {
  const char* name = std::getenv("QELBAS_TEST_USER");
  const passwd* user = name && *name ? getpwnam(name) : nullptr;
  return user && user->pw_uid != 0 ? user : nullptr;
}

#define SKIP_UNLESS_REAL_PORTS() \
  if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why

#define SKIP_WITHOUT_MEMBER() \
  SKIP_UNLESS_REAL_PORTS();   \
  if (!Member()) GTEST_SKIP() << "no user to run as (QELBAS_TEST_USER)"

struct Ended {
  int status = -1;  // the exit status, 128 + n for signal n, -1 when the bound passed
  std::string out, err;
  std::string LastLine() const {
    std::string text = out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  }
};

// Runs the folder's card executable with the switches `args` (split at blanks) in a session of
// its own, without a terminal (standard input /dev/null), as root or as `user` (with the user's
// groups).
Ended RunDetached(const FieldFolder& f, const std::string& args, const passwd* user = nullptr) {
  TempFolder outputs;
  const std::string out = outputs / "out.txt", err = outputs / "err.txt";
  std::vector<std::string> words{"./QelBas_SPI"};
  std::istringstream split(args);
  for (std::string w; split >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // Opened while still root: the outputs' folder is root's.
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(119);
    if (user && (initgroups(user->pw_name, user->pw_gid) != 0 || setgid(user->pw_gid) != 0 ||
                 setuid(user->pw_uid) != 0))
      _exit(120);
    if (chdir(f.dir.Path().c_str()) != 0) _exit(121);
    execv(argv[0], argv.data());
    _exit(122);
  }
  Ended ended;
  const auto until =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int>(kLong * TmuxSession::TimeoutFactor()));
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ended.out = ReadFile(out);
  ended.err = ReadFile(err);
  return ended;
}

// A field folder the member owns, as the tool's folder on a service PC lets members write logs.
void GiveTo(const FieldFolder& f, const passwd* user) {
  ASSERT_EQ(chown(f.dir.Path().c_str(), user->pw_uid, user->pw_gid), 0);
}

// Root on the ports with no card: the kernel grants them, every read gives FF, so no flash is
// identified; the run fails and says why, and never counts as a pass.
TEST(RealPorts, WithNoCardTheFlashIsNotIdentifiedAndTheRunFails) {
  SKIP_UNLESS_REAL_PORTS();
  const std::pair<const char*, const char*> cases[] = {
      {"/C", "QelBas_SPI /C: flash check not done, the flash was not identified, fail, "},
      {"/F /SURE", "QelBas_SPI /F /SURE: reflash not done, the flash was not identified, fail, "},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(args);
    FieldFolder f(QELBAS_HW_EXE, 0x200);
    const Ended run = RunDetached(f, args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(run.LastLine().starts_with(std::string(line) + "card design 0xFF, "))
        << run.LastLine();
    EXPECT_THAT(ReadFile(f.dir / "QelBas_SPI.log"),
                HasSubstr("> No Valid Flash detected Mfr.Typ.Cap: FF.FF.FF\r\n"));
  }
}

TEST(RealPorts, AMemberWithoutThePortCapabilityIsRefusedWithTheAdvice) {
  SKIP_WITHOUT_MEMBER();
  FieldFolder f(QELBAS_HW_EXE, 0x200);
  GiveTo(f, Member());
  const Ended run = RunDetached(f, "/F /SURE", Member());
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "QelBas_SPI: no access to the card's I/O ports (0x350-0x351, 0x2A4): not root and no "
            "CAP_SYS_RAWIO; run it as root, or grant it once with: sudo setcap cap_sys_rawio+ep " +
                f.Exe() + "\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir / "QelBas_SPI.log"));
}

// The capability masks of a process, as its status in /proc shows them (e.g. "CapEff"), and its
// user ids ("Uid").
std::map<std::string, std::string> ProcessStatus(pid_t pid) {
  std::map<std::string, std::string> fields;
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

// A member runs the executable that holds cap_sys_rawio: the ports open (the board's design is
// read from them), and while the tool waits at its prompt it holds no capability at all.
TEST(RealPorts, AMemberWithTheFileCapabilityOpensThePortsThenHoldsNoCapability) {
  SKIP_WITHOUT_MEMBER();
  const passwd* user = Member();
  FieldFolder f(QELBAS_HW_EXE, 0x200);
  GiveTo(f, user);
  ASSERT_EQ(std::system(("setcap cap_sys_rawio+ep '" + f.Exe() + "'").c_str()), 0)
      << "this file system keeps no file capability";
  const std::string uid = std::to_string(user->pw_uid);
  TmuxSession s("sh -c 'echo $$ > tool.pid; exec setpriv --reuid=" + uid +
                    " --regid=" + std::to_string(user->pw_gid) + " --init-groups ./QelBas_SPI /F'",
                f.dir.Path());
  const char* prompt = "Reflash - Do you want to continue";
  ASSERT_TRUE(s.WaitFor(
      [&] { return s.ExitStatus() || s.Text().find(prompt) != std::string::npos; }, kLong));
  ASSERT_FALSE(s.ExitStatus()) << s.Text();
  EXPECT_THAT(s.Text(), HasSubstr("Current FPGA ID: 0xFF"));
  pid_t tool = 0;
  ASSERT_TRUE(std::istringstream(ReadFile(f.dir / "tool.pid")) >> tool);
  auto status = ProcessStatus(tool);
  EXPECT_TRUE(status["Uid"].starts_with(uid + "\t" + uid + "\t")) << status["Uid"];
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
    EXPECT_EQ(status[set], "0000000000000000") << set;
  s.SendText("n");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 1);
  EXPECT_THAT(ReadFile(f.dir / "QelBas_SPI.log"), HasSubstr("User Abort"));
}

}  // namespace
#endif
