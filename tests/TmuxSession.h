// A program run in a detached tmux session of exactly 80 x 25, for end-to-end tests of the real
// terminal: keys are sent as a user would type them and the screen is read back as text or as
// cells with their PC colours. Each session has a server of its own, on a socket in the session's
// scratch folder: the object ends the server and removes the socket with the folder (a server's
// socket outlives the server, and the default place would collect one per test).
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Cp437.h"

class TmuxSession {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  struct ScreenCell {
    std::string ch = " ";  // the character as UTF-8
    int fg = -1;           // PC colour number 0-15; -1 the terminal's default, -2 none of the 16
    int bg = -1;
  };

  // Whether tmux can be run at all (tests skip when not).
  static bool Available() { return RunTmuxLike({"tmux", "-V"}, nullptr) == 0; }

  // Starts `command` (shell syntax, run by /bin/sh) in folder dir with the given environment.
  explicit TmuxSession(const std::string& command, const std::string& dir = ".",
                       const Env& env = {}) {
    char tmpl[] = "/tmp/qelbas-tmux-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    tmp_ = tmpl;
    socket_ = tmp_ + "/tmux.sock";
    std::ofstream(tmp_ + "/tmux.conf") << "set -g status off\n"
                                          "set -g default-shell /bin/sh\n"
                                          "set -g default-terminal xterm-256color\n";
    std::ofstream run(tmp_ + "/run.sh");
    run << "cd " << Quote(dir) << " || exit 1\n"
        << "export TERM=xterm-256color\n";
    for (const auto& [name, value] : env) run << "export " << name << '=' << Quote(value) << '\n';
    // The command runs in a subshell (an exit in it ends only the command); its status goes to a
    // file, and the pane then stays open so that its screen can still be read.
    run << "(\n"
        << command << "\n)\n"
        << "echo $? > " << Quote(tmp_ + "/status.tmp") << " && mv " << Quote(tmp_ + "/status.tmp")
        << ' ' << Quote(tmp_ + "/status") << "\n"
        << "exec sleep 100000\n";
    run.close();
    started_ = Tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25",
                     "sh " + Quote(tmp_ + "/run.sh")}) == 0;
  }

  ~TmuxSession() {
    if (started_) Tmux({"kill-server"});
    if (!tmp_.empty()) {
      for (const char* f : {"/tmux.conf", "/run.sh", "/status", "/status.tmp", "/tmux.sock"})
        std::remove((tmp_ + f).c_str());
      rmdir(tmp_.c_str());
    }
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool Started() const { return started_; }
  // The server's socket (gone once the object is).
  const std::string& Socket() const { return socket_; }

  // Types text literally.
  void SendText(std::string_view text) { Tmux({"send-keys", "-t", "t", "-l", std::string(text)}); }
  // Presses keys by tmux name: Enter, Escape, F1, Up, C-Left, M-x, BSpace, BTab, ...
  void SendKeys(const std::vector<std::string>& names) {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), names.begin(), names.end());
    Tmux(args);
  }
  // Sends raw bytes, as a terminal of another kind would.
  void SendBytes(std::string_view bytes) {
    std::vector<std::string> args{"send-keys", "-t", "t", "-H"};
    char hex[3];
    for (unsigned char b : bytes) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      args.push_back(hex);
    }
    Tmux(args);
  }

  // Pastes text as the terminal does: marked as pasted when the program asked for that.
  void Paste(const std::string& text) {
    Tmux({"set-buffer", "-b", "qelbas", "--", text});
    Tmux({"paste-buffer", "-p", "-d", "-b", "qelbas", "-t", "t"});
  }

  // Closes the terminal under the program, as a dropped link or a closed window does: the
  // session ends and its terminal hangs up.
  void CloseTerminal() { Tmux({"kill-session", "-t", "t"}); }

  // Changes the terminal's size, as a user dragging its window would.
  void Resize(int cols, int rows) {
    Tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  }

  // The screen as 25 lines of UTF-8 text.
  std::vector<std::string> Lines() {
    std::string out;
    Tmux({"capture-pane", "-p", "-N", "-t", "t"}, &out);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() < 25) lines.resize(25);
    return lines;
  }
  std::string Text() {
    std::string all;
    for (const auto& l : Lines()) all += l + '\n';
    return all;
  }

  // What a program left on the terminal's own screen once it gave its full screen back, as a
  // file receiving its standard output would hold it: wrapped lines joined, blanks at line ends
  // and empty lines at the end dropped, each line ended with "\n".
  std::string Written() {
    std::string out;
    Tmux({"capture-pane", "-p", "-J", "-t", "t"}, &out);
    std::string written, blankRun;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      if (line.empty()) {
        blankRun += '\n';
        continue;
      }
      written += blankRun + line + '\n';
      blankRun.clear();
    }
    return written;
  }

  // The screen as 25 rows of 80 cells with their colours.
  std::vector<std::vector<ScreenCell>> Cells() {
    std::string out;
    Tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}, &out);
    std::vector<std::vector<ScreenCell>> rows(1);
    int fg = -1, bg = -1;
    bool reverse = false;
    for (size_t i = 0; i < out.size();) {
      auto b = static_cast<unsigned char>(out[i]);
      if (b == '\n') {
        rows.emplace_back();
        ++i;
      } else if (b == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
        size_t end = out.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i);
        if (end == std::string::npos) break;
        if (out[end] == 'm') ApplySgr(out.substr(i + 2, end - i - 2), fg, bg, reverse);
        i = end + 1;
      } else if (b == 0x1b) {
        i += 2;  // a two-byte escape (e.g. a character set choice): no cell
      } else {
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        ScreenCell cell{out.substr(i, len), reverse ? bg : fg, reverse ? fg : bg};
        rows.back().push_back(std::move(cell));
        i += len;
      }
    }
    rows.resize(25);
    for (auto& r : rows) r.resize(80);
    return rows;
  }

  // One screen row as 80 bytes of the PC character set (for comparison with the screen model).
  std::string PcRow(const std::vector<std::vector<ScreenCell>>& cells, int row) {
    std::string s;
    for (const auto& c : cells[row - 1]) s += static_cast<char>(PcByte(c.ch));
    return s;
  }

  static constexpr int kDefaultTimeoutMs = 15000;

  // The waits below poll for their condition and give up only after their time-out, which is
  // generous and stretched by QELBAS_TEST_TIMEOUT_FACTOR (a number, default 1) on slow or loaded
  // machines: a test fails only when the awaited condition never comes.

  // Waits until text is on the screen; false after timeoutMs.
  bool WaitForText(std::string_view text, int timeoutMs = kDefaultTimeoutMs) {
    return PollUntil(timeoutMs, [&] { return Text().find(text) != std::string::npos; });
  }
  // Waits until either text is on the screen, for a key that may be taken one of two ways;
  // false after timeoutMs.
  bool WaitForEitherText(std::string_view one, std::string_view other,
                         int timeoutMs = kDefaultTimeoutMs) {
    return PollUntil(timeoutMs, [&] {
      const std::string text = Text();
      return text.find(one) != std::string::npos || text.find(other) != std::string::npos;
    });
  }
  // Waits until done() holds, checking every 20 ms; false after timeoutMs.
  template <typename Fn>
  bool WaitFor(Fn done, int timeoutMs = kDefaultTimeoutMs) {
    return PollUntil(timeoutMs, done);
  }
  // Waits until the command has ended; false after timeoutMs.
  bool WaitForExit(int timeoutMs = kDefaultTimeoutMs) {
    return PollUntil(timeoutMs, [&] { return ExitStatus().has_value(); });
  }
  // The factor from QELBAS_TEST_TIMEOUT_FACTOR; 1 when unset or not a positive number.
  static double TimeoutFactor() {
    const char* text = std::getenv("QELBAS_TEST_TIMEOUT_FACTOR");
    if (!text) return 1;
    char* end = nullptr;
    double factor = std::strtod(text, &end);
    return end != text && *end == 0 && factor > 0 ? factor : 1;
  }

  // The command's exit status (128 + n when ended by signal n), once it has ended.
  std::optional<int> ExitStatus() const {
    std::ifstream in(tmp_ + "/status");
    int status;
    if (in >> status) return status;
    return std::nullopt;
  }

 private:
  template <typename Fn>
  static bool PollUntil(int timeoutMs, Fn done) {
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::duration<double, std::milli>(timeoutMs * TimeoutFactor());
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

  static int PcByte(const std::string& utf8) {
    if (utf8.size() == 1) return static_cast<unsigned char>(utf8[0]);
    auto b = static_cast<unsigned char>(utf8[0]);
    size_t len = utf8.size();
    char32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (utf8[k] & 0x3F);
    for (int byte = 1; byte < 256; ++byte)
      if (Cp437ToUnicode(static_cast<uint8_t>(byte)) == cp) return byte;
    return '?';
  }

  // Colours back to PC numbers: the ANSI order has red and blue the other way round.
  static int PcColour(int ansi) {
    if (ansi < 0 || ansi > 15) return -2;
    return (ansi & 0x0A) | ((ansi & 1) << 2) | ((ansi & 4) >> 2);
  }

  static void ApplySgr(const std::string& params, int& fg, int& bg, bool& reverse) {
    std::vector<int> p;
    std::istringstream in(params);
    for (std::string item; std::getline(in, item, ';');)
      p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
    if (p.empty()) p.push_back(0);
    for (size_t k = 0; k < p.size(); ++k) {
      int v = p[k];
      if (v == 0) {
        fg = bg = -1;
        reverse = false;
      } else if (v == 7) {
        reverse = true;
      } else if (v == 27) {
        reverse = false;
      } else if (v >= 30 && v <= 37) {
        fg = PcColour(v - 30);
      } else if (v >= 90 && v <= 97) {
        fg = PcColour(v - 90 + 8);
      } else if (v == 39) {
        fg = -1;
      } else if (v >= 40 && v <= 47) {
        bg = PcColour(v - 40);
      } else if (v >= 100 && v <= 107) {
        bg = PcColour(v - 100 + 8);
      } else if (v == 49) {
        bg = -1;
      } else if ((v == 38 || v == 48) && k + 1 < p.size()) {
        int colour = -2;
        if (p[k + 1] == 5 && k + 2 < p.size()) {
          colour = PcColour(p[k + 2]);
          k += 2;
        } else if (p[k + 1] == 2) {
          k += 4;
        }
        (v == 38 ? fg : bg) = colour;
      }
    }
  }

  int Tmux(std::vector<std::string> args, std::string* out = nullptr) const {
    args.insert(args.begin(), {"tmux", "-u", "-S", socket_, "-f", tmp_ + "/tmux.conf"});
    return RunTmuxLike(args, out);
  }

  // Runs a program with a UTF-8 locale and its diagnostics silenced, collecting its output;
  // returns its exit status.
  static int RunTmuxLike(const std::vector<std::string>& args, std::string* out) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      dup2(pipeFds[1], 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      close(pipeFds[0]);
      close(pipeFds[1]);
      setenv("LC_ALL", "C.UTF-8", 1);
      unsetenv("TMUX");
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    std::string collected;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
      if (n > 0)
        collected.append(buf, static_cast<size_t>(n));
      else if (errno != EINTR)
        break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out) *out = std::move(collected);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string tmp_;
  std::string socket_;
  bool started_ = false;
};

// A test that needs a real terminal is skipped, saying why, where tmux is missing.
#define SKIP_WITHOUT_TMUX() \
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed"
