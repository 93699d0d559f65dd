// The console on a text terminal: the screen model drawn on the terminal, keys decoded from what
// the terminal sends, real sleeping, the wall clock and the terminal bell.
#pragma once
#include <memory>
#include <string>

#include "console/Console.h"
#include "platform/TermKeys.h"
#include "platform/TermRender.h"
#include "platform/TtySession.h"

// The character set the locale's terminal shows: UTF-8 where the locale says so, else ASCII.
Glyphs LocaleGlyphs();
// The time of day in seconds: the timer the program reads on this machine, on a terminal or not.
double WallClockSeconds();

class TerminalConsole : public Console {
 public:
  // Takes the terminal, or returns nullptr with the reason in error when there is none usable
  // (for instance under cron). A terminal smaller than 80 x 25 is asked to grow, and taken
  // anyway if it cannot, with a notice on standard error before and after the run; the screen's
  // rows and columns beyond it are cut off. Without a terminal, or with one that cannot be driven
  // (no cursor addressing, or not the ANSI one), plain is set. Characters go out in the locale's
  // character set: UTF-8, or ASCII stand-ins.
  static std::unique_ptr<TerminalConsole> Open(std::string& error, bool* plain = nullptr);
  // Shows the last state of the screen, then gives the terminal back.
  ~TerminalConsole() override;

  void Present() override;
  int ShownRows() const override;
  // Called often while the program works on the card, which neither polls keys nor pauses:
  // shows pending changes once the output pacing allows, and reads the keys typed meanwhile as
  // they arrive, so that each keeps its own arrival time (Esc and a letter typed one after the
  // other stay two keys). Cheap when neither is due.
  void WhileBusy();

 protected:
  void PlatformSleep(int ms) override;
  double PlatformTimer() override;
  void PlatformPollKeys(std::deque<std::string>& queue) override;
  void PlatformBeep() override;
  void PlatformWaitInput(double untilMs) override;
  void PlatformDiscardKeys(std::deque<std::string>& queue) override;
  void PlatformNoKey() override;
  void Changed() override;

 private:
  TerminalConsole(std::unique_ptr<TtySession> tty, Glyphs glyphs)
      : tty_(std::move(tty)), renderer_(glyphs, tty_->BackgroundErase()) {}
  // Reads what has arrived and feeds it to the decoder; returns the time taken before the read.
  double ReadKeys(std::deque<std::string>& queue);
  // A key poll or wait on a terminal that has gone away: see TerminalConsole.cpp.
  void LostTerminal(bool waiting);

  std::unique_ptr<TtySession> tty_;
  TermKeyDecoder decoder_;
  TermRenderer renderer_;
  double lastPresentMs_ = 0;
  double lastReadMs_ = 0;
  bool pending_ = false;  // the model changed since the terminal was last brought up to date
};
