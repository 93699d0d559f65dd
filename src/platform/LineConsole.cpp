// The line console: which rows are said when, the keys a wait gets, real sleeping.
#include "platform/LineConsole.h"

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "console/DestructivePhase.h"
#include "console/Keys.h"
#include "platform/Cp437.h"
#include "platform/StopSignals.h"
#include "platform/TerminalConsole.h"

std::unique_ptr<LineConsole> LineConsole::OnStdout() {
  // A write to a reader that has gone away fails instead of ending the program: the card's work
  // goes on whoever reads its progress.
  signal(SIGPIPE, SIG_IGN);
  return std::make_unique<LineConsole>(LocaleGlyphs(), [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);  // a journal or an SSH session sees each line as it is completed
    clearerr(stdout);
  });
}

LineConsole::~LineConsole() {
  Present();
}

std::string LineConsole::Visible(int row) const {
  std::string text;
  for (int col = 1; col <= ScreenModel::kCols; ++col) {
    const uint8_t ch = model_.At(row, col).ch;
    if (glyphs_ == Glyphs::kUtf8)
      AppendUtf8(text, Cp437ToUnicode(ch));
    else
      text += Cp437ToAscii(ch);
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void LineConsole::Say(const std::string& line) {
  const bool blank = line.empty();
  if (blank && lastBlank_) return;
  lastBlank_ = blank;
  sink_(line);
}

void LineConsole::LineEnded(int row) {
  std::string text = Visible(row);
  if (!(early_[row] && text == said_[row])) Say(text);
  said_[row] = text;
  early_[row] = false;
  if (row == ScreenModel::kRows) {
    // The screen scrolls up by one row: what was said moves with the rows.
    for (int r = 1; r < ScreenModel::kRows; ++r) {
      said_[r] = std::move(said_[r + 1]);
      early_[r] = early_[r + 1];
    }
    said_[ScreenModel::kRows].clear();
    early_[ScreenModel::kRows] = false;
  }
}

void LineConsole::Present() {
  for (int row = 1; row <= ScreenModel::kRows; ++row) {
    std::string text = Visible(row);
    if (text.empty()) {
      // A row blanked again (a message taken away): the same text later is said again.
      said_[row].clear();
      early_[row] = false;
      continue;
    }
    if (text == said_[row]) continue;
    Say(text);
    said_[row] = std::move(text);
    early_[row] = true;
  }
}

void LineConsole::Clearing() {
  Present();
  for (int row = 1; row <= ScreenModel::kRows; ++row) {
    said_[row].clear();
    early_[row] = false;
  }
}

void LineConsole::PlatformSleep(int ms) {
  Present();
  Sleep(ms);
}

void LineConsole::PlatformWaitInput(double /*untilMs*/) {
  Present();
  if (keys_.empty()) keys_.push_back(WaitingForLine() ? Key::Enter : Key::Home);
}

double LineConsole::PlatformTimer() {
  return WallClockSeconds();
}

void LineConsole::Sleep(int ms) {
  // Sleeps in poll() on the stop signals' wake descriptor, so that a signal ends the sleep even
  // when it came just before it began.
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    if (elapsed >= ms || StopSignalPending()) return;
    pollfd wake{StopSignals::WakeFd(), POLLIN, 0};
    if (poll(&wake, wake.fd >= 0 ? 1 : 0, static_cast<int>(ms - elapsed)) > 0)
      StopSignals::DrainWake();
  }
}
