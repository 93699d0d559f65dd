// The console on a text terminal: the screen model drawn on the terminal, keys decoded from what
// the terminal sends, real sleeping, the wall clock and the terminal bell.
#pragma once
#include <memory>
#include <string>

#include "console/Console.h"
#include "platform/TermKeys.h"
#include "platform/TtySession.h"

class TerminalConsole : public Console {
 public:
  // Takes the terminal, or returns nullptr with the reason in error when there is none usable
  // (for instance under cron). A terminal smaller than 80 x 25 is taken anyway, with a notice.
  static std::unique_ptr<TerminalConsole> Open(std::string& error);
  // Shows the last state of the screen, then gives the terminal back.
  ~TerminalConsole() override;

  void Present() override;
  // Shows pending changes once the output pacing allows; cheap when nothing is pending. Called
  // while the program waits on the card, which neither polls keys nor pauses.
  void PresentIfDue();

 protected:
  void PlatformSleep(int ms) override;
  double PlatformTimer() override;
  void PlatformPollKeys(std::deque<std::string>& queue) override;
  void PlatformBeep() override;
  void PlatformIdle() override;
  void Changed() override;

 private:
  explicit TerminalConsole(std::unique_ptr<TtySession> tty) : tty_(std::move(tty)) {}
  void CheckSize();

  std::unique_ptr<TtySession> tty_;
  TermKeyDecoder decoder_;
  ScreenModel shown_;  // what the terminal shows
  bool fullPaint_ = true;
  std::string sizeNotice_;  // "" while the terminal is big enough
  double lastPresentMs_ = 0;
  bool pending_ = false;  // the model changed since the terminal was last brought up to date
};
