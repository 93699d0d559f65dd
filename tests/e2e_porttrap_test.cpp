// End to end: the real-card executable QelBas_SPI, unmodified, run through qelbas_porttrap so
// that its own port instructions reach the board emulator, in a real terminal.
#include <gtest/gtest.h>

#ifdef QELBAS_PORTTRAP_EXE
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "Detached.h"
#include "FieldFolder.h"
#include "TmuxSession.h"
#include "support/FlashImage.h"

namespace {

constexpr int kLong =
    180000;  // ms; every port access is a trap, and only a failure waits this long

// Why the trap cannot run here (ptrace refused), or "" when it can.
std::string TrapRefusal() {
  static const std::string refusal = [] {
    // A flash file of its own: the default one, next to the traced program, would be shared
    // (and locked) by every test that looks at the same time.
    TempFolder dir;
    std::string cmd = std::string("QELBAS_SIM_FLASH=probe.flash '") + QELBAS_PORTTRAP_EXE +
                      "' /bin/true 2>&1 </dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out.find("ptrace") != std::string::npos ? out : std::string();
  }();
  return refusal;
}

// Whether the trap under test is a 32-bit program (an i386 release): it serves 32-bit programs
// only and stops the system's 64-bit ones.
bool TrapIs32Bit() {
  const std::string head = ReadFile(QELBAS_PORTTRAP_EXE).substr(0, 5);
  return head.size() == 5 && head[4] == 1;  // ELF class: 1 for 32-bit
}

#define SKIP_WITHOUT_TRAP()                                               \
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed"; \
  if (const std::string why = TrapRefusal(); !why.empty()) GTEST_SKIP() << why

// The card's executable beside the emulator's, sharing the folder's flash file.
class TrapFolder : public FieldFolder {
 public:
  explicit TrapFolder(int dataLength) : FieldFolder(QELBAS_HW_EXE, dataLength) {
    std::filesystem::copy_file(QELBAS_SIM_EXE, dir / "QelBas_SPI_sim");
  }
  // Leak checking (in the sanitizer build) traces the process at its end, which a traced
  // program cannot allow: it is left off for trapped runs.
  static std::string Trapped(const std::string& args) {
    return std::string("ASAN_OPTIONS=detect_leaks=0 '") + QELBAS_PORTTRAP_EXE + "' ./QelBas_SPI " +
           args;
  }
};

TEST(PortTrapEndToEnd, UsageScreenShowsTheBoardsIdentifier) {
  SKIP_WITHOUT_TRAP();
  TrapFolder f(0x200);
  TmuxSession s(TrapFolder::Trapped(""), f.dir.Path(), {{"QELBAS_SIM_FPGA_ID", "5A"}});
  ASSERT_TRUE(s.WaitForText(" Current FPGA ID: 0x5A", kLong)) << s.Text();
  ASSERT_TRUE(s.WaitForText("XT Bus Reset (Apply new FPGA)")) << s.Text();
  s.SendText("x");
  ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 0);
}

TEST(PortTrapEndToEnd, ReflashWritesTheImageAndTheNextStartShowsItsDesign) {
  SKIP_WITHOUT_TRAP();
  TrapFolder f(0x200);
  {
    TmuxSession s(TrapFolder::Trapped("/F /SURE /RESET"), f.dir.Path(),
                  {{"QELBAS_SIM_STATS", f.dir / "stats.txt"}});
    ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
    EXPECT_EQ(s.ExitStatus(), 0) << s.Text();
  }
  // The window from the image's marker on, bit-reversed; the loader patched byte 41 and the
  // CRC in bytes 73 and 74.
  ASSERT_TRUE(FlashHoldsImage(ReadFile(f.FlashPath()), f.image, 0x200));
  EXPECT_EQ(f.FlashByte(0x10000), 0xFF);
  EXPECT_THAT(ReadFile(f.dir / "QelBas_SPI.log"), HasSubstr("  Data FPGA OK\r\n"));
  EXPECT_THAT(ReadFile(f.dir / "stats.txt"), HasSubstr("protocol_errors 0\n"));

  TmuxSession again(TrapFolder::Trapped(""), f.dir.Path());
  ASSERT_TRUE(again.WaitForText(" Current FPGA ID: 0x3A", kLong)) << again.Text();
  again.SendText("x");
  ASSERT_TRUE(again.WaitForExit(kLong));
}

TEST(PortTrapEndToEnd, CheckAgainstAStuckCellFails) {
  SKIP_WITHOUT_TRAP();
  TrapFolder f(0x2000);
  {
    TmuxSession program("./QelBas_SPI_sim /F /SURE", f.dir.Path());
    ASSERT_TRUE(program.WaitForExit(kLong)) << program.Text();
  }
  f.SetFlashByte(0x1000, 0xFF);  // the cell lost its content and reads erased
  TmuxSession s(TrapFolder::Trapped("/C"), f.dir.Path(), {{"QELBAS_SIM_FAULTS", "stuck=1000"}});
  ASSERT_TRUE(s.WaitForText(" Check Flash Content Failed!", kLong)) << s.Text();
  EXPECT_THAT(s.Text(), HasSubstr("Data at Add 0x001000:  Exp=0x")) << s.Text();
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("File: QelBas_SPI.log", kLong)) << s.Text();
  s.SendKeys({"Escape"});
  ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
}

TEST(PortTrapEndToEnd, TheProgramsStatusAndSignalsComeThrough) {
  SKIP_WITHOUT_TRAP();
  TempFolder dir;
  const std::string trap =
      std::string("ASAN_OPTIONS=detect_leaks=0 '") + QELBAS_PORTTRAP_EXE + "' ";
  // The programs below lie in the system's folders: their cards get a flash file of the test's.
  const std::pair<std::string, int> cases[] = {
      {"/bin/sh -c 'exit 7'", 7},
      {"/bin/sh -c 'kill -TERM $$'", 128 + SIGTERM},
      {"./no-such-program", 127},
      {"", 2},  // no program: usage
  };
  int status = 0;
  for (auto [program, want] : cases) {
    // The system's programs are 64-bit: a 32-bit trap stops each at its first system call.
    if (TrapIs32Bit() && program.starts_with("/bin/")) want = 2;
    status = std::system(("QELBAS_SIM_FLASH=cases.flash " + trap + program + " 2>err.txt").c_str());
    EXPECT_EQ(WEXITSTATUS(status), want) << program;
    if (TrapIs32Bit() && program.starts_with("/bin/")) {
      EXPECT_THAT(ReadFile(dir / "err.txt"), HasSubstr("only the 64-bit qelbas_porttrap serves"));
    }
  }
  // Every form of in/out reaches the card byte by byte, wider accesses on consecutive ports.
  status = std::system(("QELBAS_SIM_FPGA_ID=5A QELBAS_SIM_FLASH=probe.flash "
                        "QELBAS_SIM_STATS=stats.txt " +
                        trap + "'" + QELBAS_PORTTRAP_PROBE_EXE + "' >out.txt")
                           .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "5a ff5a ff5affff ff ffff\n");
  const std::string stats = ReadFile(dir / "stats.txt");
  EXPECT_THAT(stats, HasSubstr("port_reads 10\n")) << stats;
  EXPECT_THAT(stats, HasSubstr("port_writes 8\n")) << stats;
  // A bad emulator setting is refused like the emulator refuses it.
  status = std::system(("QELBAS_SIM_PACE=2 " + trap + "/bin/true 2>err.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_THAT(ReadFile(dir / "err.txt"), HasSubstr("QELBAS_SIM_PACE"));
}

// A system call in the 32-bit convention is answered by its own numbers, whatever the program:
// the 32-bit ioperm is granted by the trap, and the 32-bit prctl (the 64-bit iopl's number)
// reaches the kernel.
TEST(PortTrapEndToEnd, ThirtyTwoBitSystemCallsAreReadByTheirOwnNumbers) {
  SKIP_WITHOUT_TRAP();
  TempFolder dir;
  const int status =
      std::system((std::string("QELBAS_SIM_FLASH=int80.flash '") + QELBAS_PORTTRAP_EXE + "' '" +
                   QELBAS_PORTTRAP_PROBE_EXE + "' int80 >out.txt 2>&1")
                      .c_str());
  if (WEXITSTATUS(status) == 128 + SIGSEGV)
    GTEST_SKIP() << "this kernel serves no 32-bit system calls (int 0x80 faults)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "ioperm=0 prctl=1\n");
}

// A second process would run untraced, with the real ports in reach of its ioperm: the trap
// stops the program when it starts one, before the new process runs, and says why.
TEST(PortTrapEndToEnd, AProgramThatStartsAnotherProcessIsStopped) {
  SKIP_WITHOUT_TRAP();
  TempFolder dir;
  const int status =
      std::system((std::string("QELBAS_SIM_FLASH=fork.flash '") + QELBAS_PORTTRAP_EXE +
                   "' /bin/sh -c '/bin/touch ran; exit 0' 2>err.txt")
                      .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string err = ReadFile(dir / "err.txt");
  // A 32-bit trap stops the 64-bit shell before it gets that far.
  EXPECT_THAT(err, HasSubstr(TrapIs32Bit() ? "only the 64-bit" : "started another process")) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// The capability masks of a process, as its status in /proc shows them (e.g. "CapEff").
std::map<std::string, std::string> Capabilities(pid_t pid) {
  std::map<std::string, std::string> caps;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Cap")) {
      std::istringstream in(line);
      std::string name, value;
      in >> name >> value;
      caps[name.substr(0, name.size() - 1)] = value;
    }
  }
  return caps;
}

TEST(PortTrapEndToEnd, TheRunningToolHoldsNoCapabilityAndATermSentToTheTrapEndsIt) {
  SKIP_WITHOUT_TRAP();
  TrapFolder f(0x200);
  // The shell's process id is the trap's once it has exec'd; the tool is the trap's child.
  TmuxSession s(
      "ASAN_OPTIONS=detect_leaks=0 sh -c 'echo $$ > trap.pid; exec \"$0\" ./QelBas_SPI' '" +
          std::string(QELBAS_PORTTRAP_EXE) + "'",
      f.dir.Path());
  ASSERT_TRUE(s.WaitForText("XT Bus Reset (Apply new FPGA)", kLong)) << s.Text();
  pid_t trap = 0, tool = 0;
  ASSERT_TRUE(std::istringstream(ReadFile(f.dir / "trap.pid")) >> trap);
  const std::string task = std::to_string(trap);
  std::istringstream children(ReadFile("/proc/" + task + "/task/" + task + "/children"));
  ASSERT_TRUE(children >> tool) << "no child of the trap " << trap;
  auto caps = Capabilities(tool);
  ASSERT_FALSE(caps.empty());
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
    EXPECT_EQ(caps[set], "0000000000000000") << set;
  if (geteuid() == 0) {
    EXPECT_EQ(caps["CapBnd"], "0000000000000000");
  }
  // The trap passes the signal on; the tool gives the terminal back and ends by it.
  ASSERT_EQ(kill(trap, SIGTERM), 0);
  ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 128 + SIGTERM);
  EXPECT_THAT(s.Text(), Not(HasSubstr("XT Bus Reset"))) << s.Text();
}

// Signals that the program holds through a flash write, sent to the trap mid-erase: the trap
// passes them on instead of ending (which would end the program with it, the flash half-written),
// so the write and its verification run to their end and the program's status comes through.
TEST(PortTrapEndToEnd, SignalsSentToTheTrapMidEraseWaitForTheVerifiedImage) {
  SKIP_WITHOUT_TRAP();
  TrapFolder f(0x200);
  f.FillFlash(4 << 20, 0x00);
  // Paced on the part with the slowest erase (0.6 s), so that the erase lasts while the signals
  // come.
  Detached run(f.dir.Path(),
               std::string("exec '") + QELBAS_PORTTRAP_EXE + "' ./QelBas_SPI /F /SURE",
               {{"QELBAS_SIM_PACE", "1"}, {"QELBAS_SIM_CHIP", "202016"},
                {"ASAN_OPTIONS", "detect_leaks=0"}});
  // The trap keeps the card's flash until it ends; the sector's line, shown as its erase begins,
  // says the write is under way.
  ASSERT_TRUE(run.ReadUntil("Erase sector: 000000")) << run.out << run.err;
  ASSERT_EQ(kill(run.Pid(), SIGUSR1), 0);
  ASSERT_EQ(kill(run.Pid(), SIGRTMIN + 2), 0);
  EXPECT_EQ(run.Finish(), 128 + SIGUSR1) << run.out << run.err;
  EXPECT_THAT(run.LastLine(), HasSubstr("then stopped by SIGUSR1, pass")) << run.out;
  EXPECT_EQ(ReadFile(f.dir / "QelBas_SPI.incomplete"), "");
  Detached check(f.dir.Path(), "exec ./QelBas_SPI_sim /C", {{"QELBAS_SIM_CHIP", "202016"}});
  EXPECT_EQ(check.Finish(), 0) << check.out << check.err;
}

// Without port access the tool says why and how to grant it, before it takes the screen, and
// touches no file.
TEST(CardExecutable, WithoutPortAccessItEndsAtStartWithOneMessage) {
  FieldFolder f(QELBAS_HW_EXE, 0x200);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root may hold the ports: the capability goes from the bounding set, so the program starts
    // without it whoever runs the tests.
    prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);
    setsid();  // no terminal either: past the ports it would stop at the terminal
    int null = open("/dev/null", O_RDWR);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    execl("./QelBas_SPI", "QelBas_SPI", "/F", "/SURE", nullptr);
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string err = ReadFile(f.dir / "err.txt");
  EXPECT_TRUE(err.starts_with("QelBas_SPI: no access to the card's I/O ports")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.find("CAP_SYS_RAWIO") != std::string::npos ||
              err.find("locked down") != std::string::npos ||
              err.find("not available") != std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(f.dir / "QelBas_SPI.log"));
  EXPECT_FALSE(std::filesystem::exists(f.FlashPath()));
}

}  // namespace
#endif
