// qelbas_porttrap: runs an unmodified x86 program (64-bit or 32-bit) against the board emulator
// instead of the card. The program is traced: its ioperm and iopl calls are answered as granted
// (nothing is granted, so each in/out instruction then faults), and every faulting in/out
// instruction is carried out on the emulated card and stepped over. The card's lock is answered
// like the port grants (see SystemCallAnswers). What the trap cannot serve faithfully (a system
// call convention it does not know, a second process or thread) stops the program at once: a
// traced program never reaches the real ports.
//   qelbas_porttrap PROGRAM [ARGUMENTS...]
// The card is configured by the emulator's QELBAS_SIM_* variables; the default flash file is
// QelBas_Sim.flash in the traced program's folder. The exit status is the program's (128 + n
// when signal n ended it); 2 when the trap itself could not start, or stopped the program.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "console/DestructivePhase.h"
#include "platform/CardLock.h"
#include "platform/StandardStreams.h"
#include "sim/EmulatedCard.h"

namespace {

constexpr const char* kName = "qelbas_porttrap";
volatile sig_atomic_t traced = 0;  // the traced program's process id, once it runs

// Signals meant for the job reach the program, which answers them itself (its terminal is
// restored by its own handlers); the trap stays to serve it until it ends.
void PassOn(int sig) {
  if (traced > 0) kill(static_cast<pid_t>(traced), sig);
}

// The program as exec would find it: through PATH when the name has no slash.
std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

// Why exec could not run the program, or "" when it can: tested before the emulated card is set
// up, so that a mistyped name creates no flash file.
std::string CannotRun(const std::string& found) {
  struct stat info {};
  if (stat(found.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return std::strerror(EACCES);
  if (access(found.c_str(), X_OK) != 0) return std::strerror(errno);
  return "";
}

std::string ProgramFolder(const std::string& found) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path real = fs::canonical(found, ec);
  if (ec) real = fs::absolute(found, ec);
  return real.parent_path().string();
}

// The traced program's registers as the trap's own build sees them: a 64-bit trap sees a 32-bit
// program's registers zero-extended in the 64-bit layout, so the same fields serve both.
#if defined(__x86_64__)
inline auto& Ax(user_regs_struct& r) {
  return r.rax;
}
inline auto& Dx(user_regs_struct& r) {
  return r.rdx;
}
inline auto& Ip(user_regs_struct& r) {
  return r.rip;
}
inline auto& SyscallNr(user_regs_struct& r) {
  return r.orig_rax;
}
#elif defined(__i386__)
inline auto& Ax(user_regs_struct& r) {
  return r.eax;
}
inline auto& Dx(user_regs_struct& r) {
  return r.edx;
}
inline auto& Ip(user_regs_struct& r) {
  return r.eip;
}
inline auto& SyscallNr(user_regs_struct& r) {
  return r.orig_eax;
}
#else
#error "qelbas_porttrap traces x86 programs only"
#endif
using RegWord = std::remove_reference_t<decltype(Ax(std::declval<user_regs_struct&>()))>;

// One in/out instruction decoded at the faulting address.
struct PortInstruction {
  bool in = false;
  int width = 1;     // bytes: 1, 2 or 4
  int immPort = -1;  // the port of the imm8 forms; -1: the port is in DX
  int length = 0;    // bytes to step over
};

bool Decode(const uint8_t* code, PortInstruction& ins) {
  int i = 0;
  bool operand16 = false;
  if (code[0] == 0x66) {
    operand16 = true;
    i = 1;
  }
  const uint8_t op = code[i];
  const int wide = operand16 ? 2 : 4;
  switch (op) {
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:  // in/out with an 8-bit port number
      ins.in = op <= 0xE5;
      ins.width = (op & 1) ? wide : 1;
      ins.immPort = code[i + 1];
      ins.length = i + 2;
      return true;
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:  // in/out with the port in DX
      ins.in = op <= 0xED;
      ins.width = (op & 1) ? wide : 1;
      ins.length = i + 1;
      return true;
    default:
      return false;
  }
}

// A trapped port instruction takes tens of microseconds where the card's bus takes one. The card's
// clock is kept up with the wall clock, so that the flash finishes its erase and program work in
// the time that really went by and the program's status polls see it as on the card; otherwise a
// run would poll the busy chip dozens of times longer than on the card.
class WallClockCard : public PortsInFront {
 public:
  WallClockCard(sim::SimCard& card, Ports& inner) : PortsInFront(inner), card_(card) {}

 private:
  static uint64_t NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  }
  void BeforeAccess() override {
    const uint64_t now = NowUs();
    // The access itself costs the card one bus cycle; only the time beyond it is passed on.
    if (last_ != 0 && now > last_ + 1) card_.PassTime(now - last_ - 1);
    last_ = now;
  }

  sim::SimCard& card_;
  uint64_t last_ = 0;
};

// Carries out the instruction on the card; wider accesses reach consecutive ports byte by byte,
// as on the card's 8-bit bus.
void Execute(const PortInstruction& ins, user_regs_struct& regs, Ports& card) {
  const uint16_t port = static_cast<uint16_t>(ins.immPort >= 0 ? ins.immPort : (Dx(regs) & 0xFFFF));
  const uint64_t ax = static_cast<uint64_t>(Ax(regs));
  if (ins.in) {
    uint64_t value = 0;
    for (int b = 0; b < ins.width; ++b)
      value |= static_cast<uint64_t>(card.In(static_cast<uint16_t>(port + b))) << (8 * b);
    if (ins.width == 4)
      Ax(regs) = static_cast<RegWord>(value);  // a 32-bit result clears the upper half
    else
      Ax(regs) = static_cast<RegWord>((ax & ~((uint64_t{1} << (8 * ins.width)) - 1)) | value);
  } else {
    for (int b = 0; b < ins.width; ++b)
      card.Out(static_cast<uint16_t>(port + b), static_cast<uint8_t>(ax >> (8 * b)));
  }
  Ip(regs) += static_cast<RegWord>(ins.length);
}

// The numbers of the system calls the trap answers, per calling convention: they differ between
// the 64-bit and the 32-bit x86 conventions (a 32-bit program's 172 is prctl, not iopl), and a
// 64-bit program can use the 32-bit one too (int 0x80). -1: the convention has no such call.
struct SyscallTable {
  const char* name;
  long ioperm, iopl, open, openat, close, flock;
};
#if defined(__x86_64__)
constexpr SyscallTable kX86_64Calls{"x86-64", 173, 172, 2, 257, 3, 73};
#endif
constexpr SyscallTable kI386Calls{"i386", 101, 110, 5, 295, 6, 143};

// The table for the convention of one system call, or nullptr with the reason for one the trap
// does not serve: the x32 convention (64-bit registers, numbers with bit 30 set), and in a
// 32-bit trap every 64-bit call (a 32-bit tracer sees and sets a 64-bit program's registers cut
// to 32 bits).
const SyscallTable* CallsOf(uint32_t arch, uint64_t nr, std::string& why) {
  if (arch == AUDIT_ARCH_I386) return &kI386Calls;
  if (arch == AUDIT_ARCH_X86_64 && (nr & 0x40000000u) == 0) {
#if defined(__x86_64__)
    return &kX86_64Calls;
#else
    why = "it is a 64-bit program, which only the 64-bit qelbas_porttrap serves";
    return nullptr;
#endif
  }
  char text[112];
  std::snprintf(text, sizeof text,
                "system call %#llx in a convention the trap does not serve (arch %#x)",
                static_cast<unsigned long long>(nr), arch);
  why = text;
  return nullptr;
}

// The system calls the trap answers in place of the kernel: the port grants (ioperm, iopl) and
// the card's lock (a flock on the card's lock file) are answered as granted without
// granting anything. The emulated card is guarded by its flash file's lock, which the trap holds;
// so traps on different flash files run side by side, as their cards are different cards.
// Every call is read through the kernel's account of it (its convention, number and arguments),
// so a 32-bit program is answered by its own numbers.
class SystemCallAnswers {
 public:
  // Serves one system-call stop. Returns why the program must be stopped ("" when served).
  std::string Stop(pid_t child) {
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0)
      return std::string("the kernel does not tell which system call the program makes (") +
             std::strerror(errno) + "; Linux 5.3 or newer is needed)";
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0)
      return std::string("cannot read the program's registers: ") + std::strerror(errno);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) return Entry(child, info, regs);
    if (info.op == PTRACE_SYSCALL_INFO_EXIT) Exit(child, info, regs);
    return {};
  }

 private:
  std::string Entry(pid_t child, const __ptrace_syscall_info& info, user_regs_struct& regs) {
    const uint64_t nr = info.entry.nr;
    const uint64_t* args = info.entry.args;
    std::string why;
    const SyscallTable* calls = CallsOf(info.arch, nr, why);
    if (!calls) return why;
    const auto is = [nr](long number) {
      return number >= 0 && nr == static_cast<uint64_t>(number);
    };
    bool skip = is(calls->ioperm) || is(calls->iopl);
    if (is(calls->flock) && lockFds_.count(static_cast<int>(args[0]))) skip = true;
    if (skip) {
      SyscallNr(regs) = static_cast<RegWord>(-1);  // the kernel skips the call ...
      ptrace(PTRACE_SETREGS, child, nullptr, &regs);
      answer_ = Answer::kSucceed;  // ... and its exit reports success
    } else if (is(calls->openat) || is(calls->open)) {
      // The lock file is opened relative to its folder: which file an open reached is read
      // from the descriptor it returns.
      answer_ = Answer::kNoteLockFd;
    } else if (is(calls->close)) {
      lockFds_.erase(static_cast<int>(args[0]));
    }
    return {};
  }
  void Exit(pid_t child, const __ptrace_syscall_info& info, user_regs_struct& regs) {
    if (answer_ == Answer::kSucceed) {
      Ax(regs) = 0;
      ptrace(PTRACE_SETREGS, child, nullptr, &regs);
    } else if (answer_ == Answer::kNoteLockFd && !info.exit.is_error && info.exit.rval >= 0) {
      const int fd = static_cast<int>(info.exit.rval);
      std::error_code error;
      const auto opened = std::filesystem::read_symlink(
          "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd), error);
      if (!error && opened == kCardLockPath) lockFds_.insert(fd);
    }
    answer_ = Answer::kNone;
  }

  enum class Answer { kNone, kSucceed, kNoteLockFd };
  Answer answer_ = Answer::kNone;
  std::set<int> lockFds_;
};

[[noreturn]] void RunChild(char** argv, int reportFd) {
  // The trap's own signal dispositions are not the program's: the ones it passes on go back to
  // their default at exec by themselves, one it was started to ignore stays ignored, and the job
  // stops it ignores are the program's again.
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) signal(sig, SIG_DFL);
  int failure[2] = {0, 0};
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
    failure[0] = 1;
  } else {
    execvp(argv[0], argv);
    failure[0] = 2;
  }
  failure[1] = errno;
  ssize_t n = write(reportFd, failure, sizeof failure);
  (void)n;
  _exit(127);
}

// Writes the card's counters once the program has ended, however it ended; a failure is said
// but leaves the exit status as it is.
void WriteStats(const sim::EmulatedCard& emulated) {
  std::string error;
  if (!emulated.WriteStats(error)) std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
}

// Ends the program the trap cannot serve, before it goes on, and says why.
int StopProgram(pid_t child, const char* program, const std::string& why,
                sim::EmulatedCard& emulated) {
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, __WALL) < 0 && errno == EINTR) {
  }
  traced = 0;
  std::fprintf(stderr, "%s: stopped %s: %s\n", kName, program, why.c_str());
  WriteStats(emulated);
  return 2;
}

int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

// Starts the program (programArgv[0] with its arguments) traced; it stops at its exec. Returns its
// process id, or -1 when it could not be started, after saying why, with the trap's exit status
// in exitStatus.
pid_t StartProgram(char** programArgv, int& exitStatus) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s: %s\n", kName, std::strerror(errno));
    exitStatus = 2;
    return -1;
  }
  // Set before the program starts, so that no signal meant for it can end the trap first.
  struct sigaction pass {};
  pass.sa_handler = PassOn;
  sigemptyset(&pass.sa_mask);
  // Every signal the program holds through a flash write is passed on, so that the trap is not
  // ended by one the program would have held (and the program with it, mid-write). One the trap
  // was started to ignore (nohup) stays ignored, for the trap and the program alike.
  for (int sig : StopSignalList()) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &pass, nullptr);
  }
  // A write of the emulator's files past the size limit fails instead of ending the trap.
  signal(SIGXFSZ, SIG_IGN);
  // A stop of the job is the program's to make; the trap follows it (in FollowProgram).
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) signal(sig, SIG_IGN);

  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "%s: %s\n", kName, std::strerror(errno));
    exitStatus = 2;
    return -1;
  }
  if (child == 0) {
    close(report[0]);
    RunChild(programArgv, report[1]);
  }
  traced = child;
  close(report[1]);
  int failure[2];
  ssize_t got;
  while ((got = read(report[0], failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got != static_cast<ssize_t>(sizeof failure)) return child;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure[0] == 1) {
    std::fprintf(stderr, "%s: ptrace refused (%s): the program cannot be traced here\n", kName,
                 std::strerror(failure[1]));
    exitStatus = 2;
  } else {
    std::fprintf(stderr, "%s: %s: cannot run: %s\n", kName, programArgv[0],
                 std::strerror(failure[1]));
    exitStatus = 127;
  }
  return -1;
}

// The in/out instructions met so far, by address: the program's code does not change, so each
// is read and decoded once (a length of 0: no port instruction there).
using DecodedCode = std::unordered_map<uint64_t, PortInstruction>;

// Serves a SIGSEGV stop. An in/out instruction faults only for want of permission, so one found
// at the faulting address is carried out on the card and stepped over. True when served: the
// fault is then not delivered.
bool ServePortFault(pid_t child, DecodedCode& decoded, Ports& card) {
  user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0) return false;
  const uint64_t ip = static_cast<uint64_t>(Ip(regs));
  auto known = decoded.find(ip);
  if (known == decoded.end()) {
    PortInstruction ins;
    uint8_t code[16] = {};
    bool read = true;
    for (size_t k = 0; k < sizeof code && read; k += sizeof(long)) {
      errno = 0;
      long word = ptrace(PTRACE_PEEKTEXT, child,
                         reinterpret_cast<void*>(static_cast<uintptr_t>(ip + k)), nullptr);
      if (errno != 0) read = false;
      std::memcpy(code + k, &word, sizeof word);
    }
    if (!read || !Decode(code, ins)) ins.length = 0;
    known = decoded.emplace(ip, ins).first;
  }
  if (known->second.length == 0) return false;
  Execute(known->second, regs, card);
  ptrace(PTRACE_SETREGS, child, nullptr, &regs);
  return true;
}

// Follows the started program to its end: from its exec on every system call and signal is
// seen. Returns the trap's exit status.
int FollowProgram(pid_t child, const char* program, sim::EmulatedCard& emulated, Ports& card) {
  bool optionsSet = false;
  SystemCallAnswers answers;
  int deliver = 0;
  int status = 0;
  DecodedCode decoded;
  for (;;) {
    if (optionsSet) ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
    deliver = 0;
    pid_t w;
    while ((w = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0) {
      std::fprintf(stderr, "%s: lost the program: %s\n", kName, std::strerror(errno));
      return 1;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    if (!optionsSet) {
      // A second process or thread would run untraced or share the card unseen: each is
      // reported as an event, and stops the program.
      ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
                 PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE);
      optionsSet = true;
      continue;
    }
    if (sig == (SIGTRAP | 0x80)) {  // system call entry or exit
      if (std::string why = answers.Stop(child); !why.empty())
        return StopProgram(child, program, why, emulated);
      continue;
    }
    if (const int event = status >> 16; event != 0) {
      if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK ||
          event == PTRACE_EVENT_CLONE) {
        unsigned long other = 0;
        ptrace(PTRACE_GETEVENTMSG, child, nullptr, &other);
        if (other != 0) kill(static_cast<pid_t>(other), SIGKILL);
        return StopProgram(child, program,
                           event == PTRACE_EVENT_CLONE
                               ? "it started a second thread, which the trap does not serve"
                               : "it started another process, which the trap does not serve",
                           emulated);
      }
      if (event == PTRACE_EVENT_EXEC) decoded.clear();  // another program's code from here on
      continue;
    }
    if (sig == SIGSEGV) {
      if (ServePortFault(child, decoded, card)) continue;
    } else {
      siginfo_t info;
      if (ptrace(PTRACE_GETSIGINFO, child, nullptr, &info) != 0) {
        // The program stopped as a job (Ctrl+Z): the trap stops with it, so that the shell
        // sees the job stopped, and lets it go on when the job is continued.
        raise(SIGSTOP);
        continue;
      }
    }
    deliver = sig;
  }
  traced = 0;
  WriteStats(emulated);
  return StatusOf(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (!KeepStandardStreamsOpen()) return 2;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", kName);
    return 2;
  }
  const std::string program = FindProgram(argv[1]);
  if (const std::string why = CannotRun(program); !why.empty()) {
    std::fprintf(stderr, "%s: %s: cannot run: %s\n", kName, argv[1], why.c_str());
    return 127;
  }
  sim::EmulatedCard emulated;
  std::string error;
  if (!emulated.Open(ProgramFolder(program), error)) {
    std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
    return 2;
  }
  WallClockCard ports(emulated.Card(), emulated.Driver());
  int exitStatus = 0;
  const pid_t child = StartProgram(argv + 1, exitStatus);
  if (child < 0) return exitStatus;
  return FollowProgram(child, argv[1], emulated, ports);
}
