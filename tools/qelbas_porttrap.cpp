// qelbas_porttrap: runs an unmodified x86-64 program against the board emulator instead of the
// card. The program is traced: its ioperm and iopl calls are answered as granted (nothing is
// granted, so each in/out instruction then faults), and every faulting in/out instruction is
// carried out on the emulated card and stepped over. The card's lock is answered like the
// port grants (see SystemCallAnswers).
//   qelbas_porttrap PROGRAM [ARGUMENTS...]
// The card is configured by the emulator's QELBAS_SIM_* variables; the default flash file is
// QelBas_Sim.flash in the traced program's folder. The exit status is the program's (128 + n
// when signal n ended it); 2 when the trap itself could not start.
#include <errno.h>
#include <fcntl.h>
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
#include <unordered_map>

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
  const uint16_t port = static_cast<uint16_t>(ins.immPort >= 0 ? ins.immPort : (regs.rdx & 0xFFFF));
  if (ins.in) {
    uint64_t value = 0;
    for (int b = 0; b < ins.width; ++b)
      value |= static_cast<uint64_t>(card.In(static_cast<uint16_t>(port + b))) << (8 * b);
    if (ins.width == 4)
      regs.rax = value;  // a 32-bit result clears the upper half, as the processor does
    else
      regs.rax = (regs.rax & ~((uint64_t{1} << (8 * ins.width)) - 1)) | value;
  } else {
    for (int b = 0; b < ins.width; ++b)
      card.Out(static_cast<uint16_t>(port + b), static_cast<uint8_t>(regs.rax >> (8 * b)));
  }
  regs.rip += static_cast<uint64_t>(ins.length);
}

// The system calls the trap answers in place of the kernel: the port grants (ioperm, iopl) and
// the card's lock (a record lock on the card's lock file) are answered as granted without
// granting anything. The emulated card is guarded by its flash file's lock, which the trap holds;
// so traps on different flash files run side by side, as their cards are different cards.
class SystemCallAnswers {
 public:
  void Stop(pid_t child) {
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) return;
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0) return;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      Entry(child, regs);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      Exit(child, regs);
    }
  }

 private:
  void Entry(pid_t child, user_regs_struct& regs) {
    const uint64_t nr = regs.orig_rax;
    bool skip = nr == SYS_ioperm || nr == SYS_iopl;
    if (nr == SYS_fcntl && lockFds_.count(static_cast<int>(regs.rdi)) &&
        (regs.rsi == F_SETLK || regs.rsi == F_SETLKW))
      skip = true;
    if (skip) {
      regs.orig_rax = static_cast<uint64_t>(-1);  // the kernel skips the call ...
      ptrace(PTRACE_SETREGS, child, nullptr, &regs);
      answer_ = Answer::kSucceed;  // ... and its exit reports success
    } else if (nr == SYS_openat || nr == SYS_open) {
      const uint64_t path = nr == SYS_openat ? regs.rsi : regs.rdi;
      const std::string name = ReadString(child, path, 64);
      if (name == kCardLockPath || name == kCardLockFallbackPath) answer_ = Answer::kNoteLockFd;
    } else if (nr == SYS_close) {
      lockFds_.erase(static_cast<int>(regs.rdi));
    }
  }
  void Exit(pid_t child, user_regs_struct& regs) {
    if (answer_ == Answer::kSucceed) {
      regs.rax = 0;
      ptrace(PTRACE_SETREGS, child, nullptr, &regs);
    } else if (answer_ == Answer::kNoteLockFd && static_cast<int64_t>(regs.rax) >= 0) {
      lockFds_.insert(static_cast<int>(regs.rax));
    }
    answer_ = Answer::kNone;
  }
  static std::string ReadString(pid_t child, uint64_t address, size_t limit) {
    std::string text;
    while (text.size() < limit) {
      errno = 0;
      long word = ptrace(PTRACE_PEEKDATA, child, address + text.size(), nullptr);
      if (errno != 0) break;
      char bytes[sizeof word];
      std::memcpy(bytes, &word, sizeof word);
      for (char c : bytes) {
        if (c == 0) return text;
        text += c;
      }
    }
    return text;
  }

  enum class Answer { kNone, kSucceed, kNoteLockFd };
  Answer answer_ = Answer::kNone;
  std::set<int> lockFds_;
};

[[noreturn]] void RunChild(char** argv, int reportFd) {
  // The trap's own signal dispositions are not the program's.
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU})
    signal(sig, SIG_DFL);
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

int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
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

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s: %s\n", kName, std::strerror(errno));
    return 2;
  }
  // Set before the program starts, so that no signal meant for it can end the trap first.
  struct sigaction pass {};
  pass.sa_handler = PassOn;
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &pass, nullptr);
  // A stop of the job is the program's to make; the trap follows it (below).
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) signal(sig, SIG_IGN);

  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "%s: %s\n", kName, std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    close(report[0]);
    RunChild(argv + 1, report[1]);
  }
  traced = child;
  close(report[1]);
  int failure[2];
  ssize_t got;
  while ((got = read(report[0], failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof failure)) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure[0] == 1) {
      std::fprintf(stderr, "%s: ptrace refused (%s): the program cannot be traced here\n", kName,
                   std::strerror(failure[1]));
      return 2;
    }
    std::fprintf(stderr, "%s: %s: cannot run: %s\n", kName, argv[1], std::strerror(failure[1]));
    return 127;
  }

  // The program stops at its exec; from there every system call and signal is seen.
  bool optionsSet = false;
  SystemCallAnswers answers;
  int deliver = 0;
  std::unordered_map<uint64_t, PortInstruction> decoded;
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
      ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
      optionsSet = true;
      continue;
    }
    if (sig == (SIGTRAP | 0x80)) {  // system call entry or exit
      answers.Stop(child);
      continue;
    }
    if (status >> 16 != 0) continue;  // an event stop (exec): nothing to pass on
    if (sig == SIGSEGV) {
      // An in/out instruction faults only for want of permission, so one found at the
      // faulting address is served; the decoding is kept per address (the program's code does
      // not change), which saves reading it on every access.
      user_regs_struct regs;
      if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) == 0) {
        auto known = decoded.find(regs.rip);
        if (known == decoded.end()) {
          PortInstruction ins;
          uint8_t code[16];
          bool read = true;
          for (int k = 0; k < 2 && read; ++k) {
            errno = 0;
            long word = ptrace(PTRACE_PEEKTEXT, child, regs.rip + 8 * k, nullptr);
            if (errno != 0) read = false;
            std::memcpy(code + 8 * k, &word, 8);
          }
          if (!read || !Decode(code, ins)) ins.length = 0;
          known = decoded.emplace(regs.rip, ins).first;
        }
        if (known->second.length > 0) {
          Execute(known->second, regs, ports);
          ptrace(PTRACE_SETREGS, child, nullptr, &regs);
          continue;  // served: the fault is not delivered
        }
      }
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
  if (!emulated.WriteStats(error)) std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
  return StatusOf(status);
}
