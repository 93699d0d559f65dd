// Raw mode, the alternate screen and the signal handlers that give the terminal back. The signal
// handlers use only what is safe there: bytes prepared in advance, write, tcsetattr and raise.
#include "platform/TtySession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "platform/TermTypes.h"

namespace {
// Entering: alternate screen, autowrap off (a write into the last cell must not scroll), colours
// reset, bracketed paste on (pasted text comes marked, so that it is never taken for keys).
// Leaving: bracketed paste off, colours reset, cursor shown, autowrap on, back to the normal
// screen.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J\x1b[?2004h";
constexpr char kLeave[] = "\x1b[?2004l\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                               SIGBUS,  SIGFPE, SIGILL, SIGABRT};

// State shared with the signal handlers; set before the handlers are installed.
int ttyFd = -1;
bool active = false;
termios savedMode;
termios rawMode;
volatile sig_atomic_t repaintWanted = 0;
volatile sig_atomic_t given = 0;  // given back for a stop, not yet taken again
// The size to ask back for when the terminal is given back ("" when it was not changed), and the
// notice of a terminal that stayed too small ("" when it is big enough).
char restoreSize[32];
size_t restoreSizeLen = 0;
std::string smallNotice;
bool backgroundErase = false;  // the terminal's erase fills with the background in force
struct sigaction previousEnd[std::size(kEndSignals)];
struct sigaction previousTstp, previousCont, previousWinch;

void WriteAll(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(ttyFd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void GiveBack() {
  WriteAll(kLeave, sizeof kLeave - 1);
  WriteAll(restoreSize, restoreSizeLen);
  tcsetattr(ttyFd, TCSADRAIN, &savedMode);
}

void TakeAgain() {
  given = 0;
  tcsetattr(ttyFd, TCSADRAIN, &rawMode);
  WriteAll(kEnter, sizeof kEnter - 1);
  repaintWanted = 1;
}

void OnEndSignal(int sig) {
  GiveBack();
  // End the way the signal would have ended the program had it not been caught.
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnStop(int) {
  int savedErrno = errno;
  GiveBack();
  given = 1;
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here; continues after SIGCONT (whose handler takes the terminal back)
  // Without job control (a process group no shell watches, e.g. started by "bash -c") the stop
  // is not honoured and no SIGCONT follows: the terminal is taken back at once, or it would stay
  // in line mode with the program still running.
  if (given) TakeAgain();
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  TakeAgain();
  errno = savedErrno;
}

void OnResize(int) {
  repaintWanted = 1;
}

bool SizeOf(int fd, int& cols, int& rows) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  cols = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

// A terminal smaller than the screen is asked to become 80 x 25 (the xterm window operation; a
// terminal that cannot resize ignores it). Returns the notice for a terminal that stays smaller.
std::string FitScreen(int fd) {
  int cols = 0, rows = 0;
  if (!SizeOf(fd, cols, rows) || (cols >= 80 && rows >= 25)) return {};
  const int oldCols = cols, oldRows = rows;
  WriteAll("\x1b[8;25;80t", 11);
  // The answer is a change of size (and SIGWINCH), or nothing at all: wait for it a little.
  for (int i = 0; i < 6 && (cols < 80 || rows < 25); ++i) {
    timespec t{0, 50 * 1000000L};
    nanosleep(&t, nullptr);
    SizeOf(fd, cols, rows);
  }
  if (cols != oldCols || rows != oldRows) {
    int n = std::snprintf(restoreSize, sizeof restoreSize, "\x1b[8;%d;%dt", oldRows, oldCols);
    restoreSizeLen = n > 0 && static_cast<size_t>(n) < sizeof restoreSize ? n : 0;
  }
  if (cols >= 80 && rows >= 25) return {};
  return "QelBas_SPI: terminal is " + std::to_string(cols) + " x " + std::to_string(rows) +
         ", the screen needs 80 x 25 and is cut off.";
}

// Whether a compiled terminfo entry offers cursor addressing (the string capability cup, number
// 10): the header's six counts, the names, the booleans (padded to an even size), the numbers
// (2 or 4 bytes each by the format), then the string offsets; -1 and -2 mean absent.
// The boolean bce (number 28) says whether the terminal erases in the background colour in
// force.
bool EntryHasCursorAddressing(const std::string& path, bool& backgroundErase) {
  backgroundErase = false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buf[4096];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  auto at = [&](size_t i) { return i + 1 < n ? buf[i] | (buf[i + 1] << 8) : -1; };
  int magic = at(0);
  if (magic != 0432 && magic != 01036) return false;
  size_t numberSize = magic == 01036 ? 4 : 2;
  int names = at(2), bools = at(4), numbers = at(6), strings = at(8);
  if (names < 0 || bools < 0 || numbers < 0 || strings <= 10) return false;
  size_t bce = 12 + static_cast<size_t>(names) + 28;
  backgroundErase = bools > 28 && bce < n && buf[bce] == 1;
  size_t offsets = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
  offsets += offsets % 2;
  offsets += static_cast<size_t>(numbers) * numberSize;
  int cup = at(offsets + 2 * 10);
  return cup >= 0 && cup != 0xFFFF && cup != 0xFFFE;
}

// Why the terminal named by TERM cannot show the screen ("" when it can): it must move the
// cursor. Its terminfo entry tells; where none is installed, the name must be one of the common
// terminal families, all of which can.
std::string PlainTerminalReason(bool& backgroundErase) {
  backgroundErase = false;
  const char* term = std::getenv("TERM");
  if (!term || !*term) return "TERM is not set: no terminal type to draw the screen on";
  std::string name = term;
  if (name == "dumb" || name == "unknown" || name.find('/') != std::string::npos)
    return "the terminal (TERM=" + name + ") cannot move the cursor to draw the screen";
  std::vector<std::string> dirs;
  if (const char* t = std::getenv("TERMINFO"); t && *t) dirs.push_back(t);
  if (const char* h = std::getenv("HOME"); h && *h) dirs.push_back(std::string(h) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS"))
    for (std::string rest = list; !rest.empty();) {
      size_t colon = rest.find(':');
      if (colon != 0) dirs.push_back(rest.substr(0, colon));
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                        "/usr/lib/terminfo", "/usr/local/share/terminfo"})
    dirs.push_back(d);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const auto& d : dirs)
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      std::string path = d + "/" + sub + "/" + name;
      if (access(path.c_str(), R_OK) != 0) continue;
      if (EntryHasCursorAddressing(path, backgroundErase)) return {};
      return "the terminal (TERM=" + name + ") cannot move the cursor to draw the screen";
    }
  if (const BuiltinTermType* builtin = FindBuiltinTermType(name)) {
    backgroundErase = builtin->backgroundErase;
    return {};
  }
  for (const char* family :
       {"xterm", "screen", "tmux",    "linux", "vt1",    "vt2",  "vt3",       "vt4",
        "vt5",   "rxvt",   "konsole", "gnome", "putty",  "ansi", "alacritty", "kitty",
        "foot",  "st-",    "wezterm", "iterm", "cygwin", "eterm"})
    if (name.rfind(family, 0) == 0) return {};
  return "the terminal type TERM=" + name + " is unknown here (no terminfo entry)";
}

void Install(int sig, void (*handler)(int), struct sigaction* previous) {
  sigaction(sig, nullptr, previous);
  // A signal the program was started to ignore (nohup, a background job) stays ignored.
  if (previous->sa_handler == SIG_IGN && sig != SIGCONT && sig != SIGWINCH) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}
}  // namespace

std::unique_ptr<TtySession> TtySession::Open(std::string& error, bool* plain) {
  if (active) {
    error = "the terminal is already in use";
    return nullptr;
  }
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("no terminal to run on (/dev/tty: ") + std::strerror(errno) + ")";
    return nullptr;
  }
  if (!isatty(fd) || tcgetattr(fd, &savedMode) != 0) {
    error = "no terminal to run on (/dev/tty is not a terminal)";
    close(fd);
    return nullptr;
  }
  if (std::string why = PlainTerminalReason(backgroundErase); !why.empty()) {
    error = why;
    if (plain) *plain = true;
    close(fd);
    return nullptr;
  }
  rawMode = savedMode;
  // Every key reaches the program as it is typed: no echo, no line editing, Ctrl+C and Ctrl+Z
  // are keys rather than signals, Ctrl+S/Ctrl+Q are keys, Enter stays a carriage return. Reads
  // return at once with whatever has arrived.
  rawMode.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  rawMode.c_oflag &= ~OPOST;
  rawMode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  rawMode.c_cflag &= ~(CSIZE | PARENB);
  rawMode.c_cflag |= CS8;
  rawMode.c_cc[VMIN] = 0;
  rawMode.c_cc[VTIME] = 0;

  ttyFd = fd;
  active = true;
  for (size_t i = 0; i < std::size(kEndSignals); ++i)
    Install(kEndSignals[i], OnEndSignal, &previousEnd[i]);
  Install(SIGTSTP, OnStop, &previousTstp);
  Install(SIGCONT, OnContinue, &previousCont);
  Install(SIGWINCH, OnResize, &previousWinch);
  restoreSizeLen = 0;
  smallNotice = FitScreen(fd);
  // Said before the screen is taken and again after it is given back, so that it can be read;
  // never drawn over the screen.
  if (!smallNotice.empty()) std::fprintf(stderr, "%s\n", smallNotice.c_str());
  if (tcsetattr(fd, TCSAFLUSH, &rawMode) != 0) {
    error = std::string("cannot set up the terminal: ") + std::strerror(errno);
    TtySession undo;  // its destructor puts the handlers back and closes the terminal
    return nullptr;
  }
  WriteAll(kEnter, sizeof kEnter - 1);
  repaintWanted = 1;
  return std::unique_ptr<TtySession>(new TtySession);
}

TtySession::~TtySession() {
  GiveBack();
  for (size_t i = 0; i < std::size(kEndSignals); ++i)
    sigaction(kEndSignals[i], &previousEnd[i], nullptr);
  sigaction(SIGTSTP, &previousTstp, nullptr);
  sigaction(SIGCONT, &previousCont, nullptr);
  sigaction(SIGWINCH, &previousWinch, nullptr);
  close(ttyFd);
  ttyFd = -1;
  active = false;
  restoreSizeLen = 0;
  if (!smallNotice.empty()) std::fprintf(stderr, "%s\n", smallNotice.c_str());
  smallNotice.clear();
}

void TtySession::Write(std::string_view bytes) {
  WriteAll(bytes.data(), bytes.size());
}

std::string TtySession::Read() {
  std::string in;
  char buf[256];
  for (;;) {
    ssize_t n = read(ttyFd, buf, sizeof buf);
    if (n > 0) {
      in.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) == sizeof buf) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    }
    return in;
  }
}

bool TtySession::WaitForInput(int timeoutMs) {
  pollfd p{ttyFd, POLLIN, 0};
  int n = poll(&p, 1, timeoutMs);
  if (n > 0 && (p.revents & POLLIN)) return true;
  if (n > 0) {
    // A terminal that has hung up stays "ready" for ever: sleep the time instead of spinning.
    int ms = timeoutMs < 0 || timeoutMs > 1000 ? 1000 : timeoutMs;
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
  }
  return false;
}

bool TtySession::Size(int& cols, int& rows) const {
  return SizeOf(ttyFd, cols, rows);
}

bool TtySession::BackgroundErase() const {
  return backgroundErase;
}

bool TtySession::TakeRepaintRequest() {
  if (!repaintWanted) return false;
  repaintWanted = 0;
  return true;
}
