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
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "platform/StopSignals.h"
#include "platform/TermInfo.h"
#include "platform/TermRender.h"

namespace {
// Entering: alternate screen, autowrap off (a write into the last cell must not scroll), colours
// reset, bracketed paste on (pasted text comes marked, so that it is never taken for keys).
// Leaving: bracketed paste off, colours reset, cursor shown, autowrap on, back to the normal
// screen.
constexpr auto kEnter = CsiRun<48>({"?1049h", "?7l", "0m", "2J", "?2004h"});
constexpr auto kLeave = CsiRun<48>({"?2004l", "0m", "?25h", "?7h", "?1049l"});

// The signals of a crash: the terminal is given back and the program ends as the signal says.
// The stop signals (hang-up, SIGTERM, SIGINT, SIGQUIT) are handled by StopSignals, which gives
// the terminal back through GiveBack when it ends the program at once.
constexpr int kEndSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// State shared with the signal handlers; set before the handlers are installed.
int ttyFd = -1;
bool active = false;
termios savedMode;
termios rawMode;
volatile sig_atomic_t repaintWanted = 0;
// A pipe that a change of the terminal's size writes to, so that a wait for input ends at once,
// even when the change came just before the wait began (-1 when there is none).
int wakeRead = -1, wakeWrite = -1;
volatile sig_atomic_t given = 0;  // given back for a stop, not yet taken again
// The terminal went away (it hung up: the link dropped, its window closed): nothing more is
// written to it, and reading it gives nothing.
volatile sig_atomic_t lost = 0;
// The size to ask back for when the terminal is given back ("" when it was not changed), and the
// notice of a terminal that stayed too small ("" when it is big enough).
char restoreSize[32];
size_t restoreSizeLen = 0;
std::string smallNotice;
bool backgroundErase = false;  // the terminal's erase fills with the background in force
struct sigaction previousEnd[std::size(kEndSignals)];
struct sigaction previousTstp, previousCont, previousWinch;

// Whether the terminal has hung up: a hung-up terminal is "ready" for ever and reads give
// nothing (or EIO, as a background read may too), so only the poll's hang-up and error bits
// tell. Safe in a signal handler.
bool HungUp(short revents) {
  return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
void CheckHangUp() {
  pollfd p{ttyFd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && HungUp(p.revents)) lost = 1;
}

void WriteAll(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(ttyFd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EIO) CheckHangUp();
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void GiveBack() {
  WriteAll(kLeave.data(), kLeave.size);
  WriteAll(restoreSize, restoreSizeLen);
  tcsetattr(ttyFd, TCSADRAIN, &savedMode);
}

void TakeAgain() {
  given = 0;
  tcsetattr(ttyFd, TCSADRAIN, &rawMode);
  WriteAll(kEnter.data(), kEnter.size);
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
  if (wakeWrite >= 0) {
    int savedErrno = errno;
    [[maybe_unused]] ssize_t n = write(wakeWrite, "w", 1);  // full: a wake-up already waits
    errno = savedErrno;
  }
}

// Empties the wake-up pipe.
void DrainWake() {
  char buf[64];
  while (wakeRead >= 0 && read(wakeRead, buf, sizeof buf) > 0) {
  }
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
  const std::string fit = Csi("8;25;80", 't');
  WriteAll(fit.data(), fit.size());
  // The answer is a change of size (and SIGWINCH), or nothing at all: wait for it a little.
  for (int i = 0; i < 6 && (cols < 80 || rows < 25); ++i) {
    timespec t{0, 50 * 1000000L};
    nanosleep(&t, nullptr);
    SizeOf(fd, cols, rows);
  }
  if (cols != oldCols || rows != oldRows) {
    const std::string restore =
        Csi("8;" + std::to_string(oldRows) + ';' + std::to_string(oldCols), 't');
    restoreSizeLen = restore.size() < sizeof restoreSize ? restore.size() : 0;
    std::memcpy(restoreSize, restore.data(), restoreSizeLen);
  }
  if (cols >= 80 && rows >= 25) return {};
  // Named as the program that runs: the tool or its emulator.
  return std::string(program_invocation_short_name) + ": terminal is " + std::to_string(cols) +
         " x " + std::to_string(rows) + ", the screen needs 80 x 25 and is cut off.";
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
    if (plain) *plain = true;
    return nullptr;
  }
  if (!isatty(fd) || tcgetattr(fd, &savedMode) != 0) {
    error = "no terminal to run on (/dev/tty is not a terminal)";
    if (plain) *plain = true;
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
  // are keys rather than signals (the key reader makes the stop signals of the first again),
  // Ctrl+S/Ctrl+Q are keys, Enter stays a carriage return. Reads return at once with whatever has
  // arrived.
  rawMode.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  rawMode.c_oflag &= ~OPOST;
  rawMode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  rawMode.c_cflag &= ~(CSIZE | PARENB);
  rawMode.c_cflag |= CS8;
  rawMode.c_cc[VMIN] = 0;
  rawMode.c_cc[VTIME] = 0;

  ttyFd = fd;
  active = true;
  lost = 0;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = wake[0];
    wakeWrite = wake[1];
  }
  for (size_t i = 0; i < std::size(kEndSignals); ++i)
    Install(kEndSignals[i], OnEndSignal, &previousEnd[i]);
  Install(SIGTSTP, OnStop, &previousTstp);
  Install(SIGCONT, OnContinue, &previousCont);
  Install(SIGWINCH, OnResize, &previousWinch);
  StopSignals::SetBeforeEnd(GiveBack);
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
  WriteAll(kEnter.data(), kEnter.size);
  repaintWanted = 1;
  return std::unique_ptr<TtySession>(new TtySession);
}

TtySession::~TtySession() {
  StopSignals::SetBeforeEnd(nullptr);
  GiveBack();
  for (size_t i = 0; i < std::size(kEndSignals); ++i)
    sigaction(kEndSignals[i], &previousEnd[i], nullptr);
  sigaction(SIGTSTP, &previousTstp, nullptr);
  sigaction(SIGCONT, &previousCont, nullptr);
  sigaction(SIGWINCH, &previousWinch, nullptr);
  close(ttyFd);
  ttyFd = -1;
  if (wakeRead >= 0) {
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
  }
  active = false;
  restoreSizeLen = 0;
  if (!smallNotice.empty()) std::fprintf(stderr, "%s\n", smallNotice.c_str());
  smallNotice.clear();
}

void TtySession::Write(std::string_view bytes) {
  if (!lost) WriteAll(bytes.data(), bytes.size());
}

namespace {
// Sleeps the time a wait on a lost terminal would have waited (at most a second when it had no
// limit), so that a loop around it never spins.
// A stop signal ends the sleep, also one that came just before it.
void SleepInstead(int timeoutMs) {
  int ms = timeoutMs < 0 || timeoutMs > 1000 ? 1000 : timeoutMs;
  pollfd wake{StopSignals::WakeFd(), POLLIN, 0};
  if (poll(&wake, wake.fd >= 0 ? 1 : 0, ms) > 0) StopSignals::DrainWake();
}
}  // namespace

std::string TtySession::Read() {
  std::string in;
  if (lost) return in;
  char buf[256];
  for (;;) {
    ssize_t n = read(ttyFd, buf, sizeof buf);
    if (n > 0) {
      in.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) == sizeof buf) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (in.empty()) {
      // Nothing came: either no key was typed, or the terminal has gone away.
      CheckHangUp();
    }
    return in;
  }
}

bool TtySession::WaitForInput(int timeoutMs) {
  if (lost) {
    SleepInstead(timeoutMs);
    return false;
  }
  // A stop signal wakes the wait, also one that came just before it began, and so does a
  // resize, so that a screen that waits follows the terminal's new size at once. poll() passes
  // over an entry whose descriptor is -1.
  const int wake = StopSignals::WakeFd();
  pollfd p[3] = {{ttyFd, POLLIN, 0}, {wake, POLLIN, 0}, {wakeRead, POLLIN, 0}};
  int n = poll(p, 3, timeoutMs);
  const bool signalled = n > 0 && wake >= 0 && p[1].revents;
  if (signalled) StopSignals::DrainWake();
  if (p[2].revents & POLLIN) DrainWake();
  if (n > 0 && HungUp(p[0].revents)) {
    lost = 1;
    if (!signalled) SleepInstead(timeoutMs);
    return false;
  }
  return n > 0 && (p[0].revents & POLLIN);
}

bool TtySession::Lost() const {
  return lost != 0;
}

bool TtySession::Size(int& cols, int& rows) const {
  return SizeOf(ttyFd, cols, rows);
}

bool TtySession::BackgroundErase() const {
  return backgroundErase;
}

namespace {
int SignalChar(int which) {
  if (!(savedMode.c_lflag & ISIG)) return -1;
  const cc_t c = savedMode.c_cc[which];
  return c == _POSIX_VDISABLE ? -1 : c;
}
}  // namespace

int TtySession::InterruptChar() const {
  return SignalChar(VINTR);
}

int TtySession::QuitChar() const {
  return SignalChar(VQUIT);
}

bool TtySession::TakeRepaintRequest() {
  if (!repaintWanted) return false;
  repaintWanted = 0;
  return true;
}
