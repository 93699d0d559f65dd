// One program started with no terminal, as a boot-time unit, cron, SSH without a terminal or a
// fleet tool runs it: a session of its own, standard input /dev/null, no TERM, standard output
// and standard error read through pipes as they come.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

inline constexpr int kDetachedBoundMs = 180000;  // only a failing run waits this long

// One program started with no terminal; its output is read as it comes.
class Detached {
 public:
  Detached(const std::string& folder, const std::string& command,
           const std::map<std::string, std::string>& env = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();  // no controlling terminal from here on
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {null, out[0], out[1], err[0], err[1]}) close(fd);
      unsetenv("TERM");
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (chdir(folder.c_str()) == 0) execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }
  ~Detached() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }

  // Reads until standard output holds the text or both outputs end; false when the bound passes
  // first.
  bool ReadUntil(const std::string& text, int boundMs = kDetachedBoundMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (text.empty() || out.find(text) == std::string::npos) {
      pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
      if (fds_[0] < 0 && fds_[1] < 0) return text.empty();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || poll(p, 2, static_cast<int>(left)) <= 0) return false;
      for (int i = 0; i < 2; ++i) {
        if (fds_[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = read(fds_[i], buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
        } else {
          close(fds_[i]);
          fds_[i] = -1;
        }
      }
    }
    return true;
  }
  // Reads both outputs to their end and returns the exit status (-1 past the bound).
  int Finish(int boundMs = kDetachedBoundMs) {
    if (!ReadUntil("", boundMs)) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  // The process started: the shell, or what it runs with exec.
  pid_t Pid() const { return pid_; }
  bool Running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The last line of standard output, without its line end.
  std::string LastLine() const {
    std::string text = out.substr(0, out.find_last_not_of('\n') + 1);
    return text.substr(text.find_last_of('\n') + 1);
  }

  std::string out, err;

 private:
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  int status_ = -1;
};

