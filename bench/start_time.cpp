// Start-up time of an emulator executable on a terminal: from the start of the process to its
// first output on the terminal, and to its usage screen (the last line drawn, "... XT Bus
// Reset (Apply new FPGA)"), the median of several starts. The start-up includes the card's fixed
// 750 ms settle after the bus reset line is released; the difference between builds is the
// loading and set-up of the executable itself.
//   qelbas_start_bench EXE [RUNS]      prints: first_ms usage_ms
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/JicMaker.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One start in `dir`; false when the usage screen did not come within 30 s.
bool StartOnce(const fs::path& dir, double& firstMs, double& usageMs) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  winsize size{25, 80, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  const std::string slave = ptsname(master);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int tty = open(slave.c_str(), O_RDWR);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    execl("./QelBas_SPI_sim", "QelBas_SPI_sim", nullptr);
    _exit(127);
  }
  std::string shown;
  firstMs = usageMs = -1;
  while (usageMs < 0 && Ms(Clock::now() - start) < 30000) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    if (firstMs < 0) firstMs = Ms(Clock::now() - start);
    shown.append(buf, static_cast<size_t>(n));
    if (shown.find("Apply new FPGA") != std::string::npos) usageMs = Ms(Clock::now() - start);
  }
  ssize_t sent = write(master, "x", 1);  // any key but M ends the program
  (void)sent;
  for (int i = 0; i < 100; ++i) {  // read on, so that it can write its last screen
    pollfd p{master, POLLIN, 0};
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      if (read(master, buf, sizeof buf) <= 0) break;
    }
    if (i == 99) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  close(master);
  return usageMs >= 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qelbas_start_bench EXE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::string tmpl = (fs::temp_directory_path() / "qelbas_start_XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  fs::copy_file(argv[1], dir / "QelBas_SPI_sim");
  JicLayout layout;
  layout.dataLength = 0x200;
  const std::vector<uint8_t> image = MakeJic(layout);
  Write(dir / "Base_3A.jic", std::string(image.begin(), image.end()));
  Write(dir / "QelBas_SPI.cfg", "\"\"\r\n\"Base_3A.jic\"\r\n");
  std::vector<double> first, usage;
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    double f = 0, u = 0;
    ok = StartOnce(dir, f, u);
    first.push_back(f);
    usage.push_back(u);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) {
    std::fprintf(stderr, "qelbas_start_bench: %s showed no usage screen\n", argv[1]);
    return 1;
  }
  std::printf("%.1f %.1f\n", Median(first), Median(usage));
  return 0;
}
