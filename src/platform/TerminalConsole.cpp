// The terminal console: presentation paced so that output is neither lost nor flooded, keys
// polled without waiting, and the lone-Esc rule fed with a steady clock.
#include "platform/TerminalConsole.h"

#include <time.h>

#include <cstdio>

#include "platform/TermRender.h"

namespace {
// A program that changes the screen for a long time without waiting or polling keys still shows
// its progress this often.
constexpr double kChangedPresentMs = 30;

double SteadyMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void SleepMs(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}
}  // namespace

std::unique_ptr<TerminalConsole> TerminalConsole::Open(std::string& error) {
  auto tty = TtySession::Open(error);
  if (!tty) return nullptr;
  std::unique_ptr<TerminalConsole> con(new TerminalConsole(std::move(tty)));
  con->CheckSize();
  // Said before the screen is painted, and again when the terminal is given back (see the
  // destructor), so that it can be read after the run.
  if (!con->sizeNotice_.empty()) std::fprintf(stderr, "%s\n", con->sizeNotice_.c_str());
  con->Present();
  return con;
}

TerminalConsole::~TerminalConsole() {
  Present();
  std::string notice = sizeNotice_;
  tty_.reset();
  if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
}

void TerminalConsole::CheckSize() {
  int cols = 0, rows = 0;
  sizeNotice_.clear();
  if (tty_->Size(cols, rows) && (cols < ScreenModel::kCols || rows < ScreenModel::kRows)) {
    sizeNotice_ = "The terminal is " + std::to_string(cols) + " x " + std::to_string(rows) +
                  "; the screen needs 80 x 25 and is cut off. Enlarge the terminal.";
  }
}

void TerminalConsole::Present() {
  if (tty_->TakeRepaintRequest()) {
    fullPaint_ = true;
    CheckSize();
  }
  pending_ = false;
  std::string out = RenderScreen(shown_, model_, fullPaint_);
  if (out.empty()) return;
  if (!sizeNotice_.empty()) {
    // Drawn over the bottom row that fits, in reverse video; the cursor goes back where it was.
    out += "\x1b[999;1H\x1b[0;7m\x1b[2K" + sizeNotice_ + "\x1b[0m\x1b[" +
           std::to_string(model_.Row()) + ';' + std::to_string(model_.Col()) + 'H';
  }
  tty_->Write(out);
  shown_ = model_;
  fullPaint_ = false;
  lastPresentMs_ = SteadyMs();
}

void TerminalConsole::Changed() {
  pending_ = true;
  if (SteadyMs() - lastPresentMs_ >= kChangedPresentMs) Present();
}

void TerminalConsole::PresentIfDue() {
  if (pending_ && SteadyMs() - lastPresentMs_ >= kChangedPresentMs) Present();
}

void TerminalConsole::PlatformSleep(int ms) {
  Present();
  SleepMs(ms);
}

double TerminalConsole::PlatformTimer() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void TerminalConsole::PlatformPollKeys(std::deque<std::string>& queue) {
  Present();
  // The time is taken before the read, so that every byte that had arrived by then is fed
  // before the decoder is told that nothing more came.
  double now = SteadyMs();
  std::string in = tty_->Read();
  if (!in.empty()) decoder_.Feed(in, now, queue);
  decoder_.Idle(now, queue);
}

// A key wait that polls without a pause must not spin a core for as long as the operator takes;
// a millisecond between polls is not noticeable.
void TerminalConsole::PlatformIdle() {
  SleepMs(1);
}

void TerminalConsole::PlatformBeep() {
  Present();
  // A terminal has no tone of a set pitch: its bell stands for it, and the program waits the
  // tone's length as it would for the tone.
  tty_->Write("\a");
  SleepMs(250);
}
