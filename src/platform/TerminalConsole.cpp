// The terminal console: presentation paced so that output is neither lost nor flooded, keys
// polled without waiting, and the lone-Esc rule fed with a steady clock. Every wait sleeps in
// poll() on the terminal until a key arrives or the nearest deadline: the end of a pause, or the
// moment a lone Esc becomes the Esc key.
#include "platform/TerminalConsole.h"

#include <langinfo.h>
#include <time.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/DestructivePhase.h"
#include "console/ProgramEnd.h"
#include "platform/TermRender.h"
#include "platform/TermTypes.h"

namespace {
// A program that changes the screen for a long time without waiting or polling keys still shows
// its progress this often.
constexpr double kChangedPresentMs = 30;
// A program at work on the card reads the terminal this often, well inside the time in which
// bytes count as sent together (TermKeyDecoder::kBurstMs).
constexpr double kBusyReadMs = 1;

double SteadyMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

}  // namespace

// The program's own locale is left as it was.
Glyphs LocaleGlyphs() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  std::string saved = current ? current : "C";
  Glyphs glyphs = Glyphs::kAscii;
  if (setlocale(LC_CTYPE, "")) {
    std::string codeset = nl_langinfo(CODESET);
    if (codeset == "UTF-8" || codeset == "utf8") glyphs = Glyphs::kUtf8;
  } else if (LocaleVariablesSayUtf8([](const char* var) { return std::getenv(var); })) {
    // No locale files here (a static executable in a minimal system): the variables tell.
    glyphs = Glyphs::kUtf8;
  }
  setlocale(LC_CTYPE, saved.c_str());
  return glyphs;
}

namespace {

// The poll() time-out that reaches deadlineMs from nowMs: -1 for none, never cut short.
int TimeoutTo(double deadlineMs, double nowMs) {
  if (std::isinf(deadlineMs)) return -1;
  double ms = std::ceil(deadlineMs - nowMs);
  return ms <= 0 ? 0 : ms > 1e9 ? 1000000000 : static_cast<int>(ms);
}
}  // namespace

std::unique_ptr<TerminalConsole> TerminalConsole::Open(std::string& error, bool* plain) {
  auto tty = TtySession::Open(error, plain);
  if (!tty) return nullptr;
  const int interrupt = tty->InterruptChar(), quit = tty->QuitChar();
  std::unique_ptr<TerminalConsole> con(new TerminalConsole(std::move(tty), LocaleGlyphs()));
  con->decoder_.SetStopBytes(interrupt, quit);
  con->Present();
  return con;
}

TerminalConsole::~TerminalConsole() {
  Present();
}

void TerminalConsole::Present() {
  if (tty_->TakeRepaintRequest()) {
    int cols = 0, rows = 0;
    tty_->Size(cols, rows);
    renderer_.SetTerminalSize(cols, rows);
    renderer_.Invalidate();
  }
  pending_ = false;
  std::string out = renderer_.Frame(model_);
  lastPresentMs_ = SteadyMs();
  if (!out.empty()) tty_->Write(out);
}

int TerminalConsole::ShownRows() const {
  int cols = 0, rows = 0;
  if (!tty_->Size(cols, rows)) return ScreenModel::kRows;
  return std::min(rows, ScreenModel::kRows);
}

void TerminalConsole::Changed() {
  pending_ = true;
  if (SteadyMs() - lastPresentMs_ >= kChangedPresentMs) Present();
}

void TerminalConsole::WhileBusy() {
  const double now = SteadyMs();
  if (pending_ && now - lastPresentMs_ >= kChangedPresentMs) Present();
  if (now - lastReadMs_ >= kBusyReadMs) decoder_.Idle(ReadKeys(keys_), keys_);
}

void TerminalConsole::PlatformDiscardKeys(std::deque<std::string>& queue) {
  decoder_.Idle(ReadKeys(queue), queue);
  decoder_.DropPending();
  queue.clear();
}

void TerminalConsole::PlatformSleep(int ms) {
  Present();
  // Keys typed meanwhile are read as they come, so that their bytes are timed as they arrive
  // (a lone Esc is the Esc key when the pause ends), and stay queued.
  double end = SteadyMs() + ms;
  for (double now = SteadyMs(); now < end; now = SteadyMs()) {
    tty_->WaitForInput(TimeoutTo(std::min(end, decoder_.DeadlineMs()), now));
    decoder_.Idle(ReadKeys(keys_), keys_);
    Present();                        // a resize or a return from a stop is repainted at once
    if (StopSignalPending()) return;  // the pause's caller ends the program
  }
}

void TerminalConsole::PlatformWaitInput(double untilMs) {
  Present();
  if (!keys_.empty()) return;
  double now = SteadyMs();
  tty_->WaitForInput(TimeoutTo(std::min(untilMs, decoder_.DeadlineMs()), now));
  if (tty_->Lost()) LostTerminal(true);
}

void TerminalConsole::PlatformNoKey() {
  if (tty_->Lost()) LostTerminal(false);
}

// No key can come any more. Outside the destructive phase that ends the program: a wait for a
// key would last for ever, and the card would stay locked. Inside it the write runs to its end:
// a wait (a time-out message, the failure line of the check) goes on as after a key, and a mere
// poll (the self-test's look for a key that stops it) finds none.
void TerminalConsole::LostTerminal(bool waiting) {
  if (!DestructivePhaseActive()) EndProgram(kStatusFailed, "the terminal went away");
  if (waiting) keys_.push_back("\r");
}

double WallClockSeconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double TerminalConsole::PlatformTimer() {
  return WallClockSeconds();
}

void TerminalConsole::PlatformPollKeys(std::deque<std::string>& queue) {
  Present();
  decoder_.Idle(ReadKeys(queue), queue);
}

double TerminalConsole::ReadKeys(std::deque<std::string>& queue) {
  // The time is taken before the read, so that every byte that had arrived by then is fed
  // before the decoder is told that nothing more came.
  double now = SteadyMs();
  lastReadMs_ = now;
  decoder_.SetLineInput(WaitingForLine());
  std::string in = tty_->Read();
  if (!in.empty()) decoder_.Feed(in, now, queue);
  // A stop key typed is the signal itself, through its handler: noted, held in a flash write,
  // and a second one outside it ends the program at once, exactly as if it had been sent.
  while (const int sig = decoder_.TakeStopSignal()) raise(sig);
  // A key the Esc rule dropped rings the bell, so that the person presses it again.
  if (decoder_.TakeDroppedKey()) tty_->Write("\a");
  return now;
}

void TerminalConsole::PlatformBeep() {
  Present();
  // A terminal has no tone of a set pitch: its bell stands for it, and the program waits the
  // tone's length as it would for the tone.
  tty_->Write("\a");
  PlatformSleep(250);
}
