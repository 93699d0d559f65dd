// The console of a run that nobody watches (a boot-time unit, cron, SSH without a terminal, a
// fleet tool): the screen model's completed lines go out as plain text, one line each, in the
// order they are completed, and nothing waits for a key that cannot come.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/Console.h"
#include "platform/TermRender.h"

class LineConsole : public Console {
 public:
  // Receives each line, without its line end.
  using Sink = std::function<void(std::string_view line)>;
  LineConsole(Glyphs glyphs, Sink sink) : glyphs_(glyphs), sink_(std::move(sink)) {}
  // The line console on standard output, flushed line by line, in the locale's character set.
  // A reader that goes away (a closed pipe, a dropped SSH link) costs the lines, never the run.
  static std::unique_ptr<LineConsole> OnStdout();
  // Says whatever the screen still shows that was not said yet.
  ~LineConsole() override;

  bool Attended() const override { return false; }
  // Says the rows that have changed since they were last said, top to bottom, except those that
  // are blank. Called before every wait, so that a message is out before the run waits with it.
  void Present() override;

 protected:
  void PlatformSleep(int ms) override;
  double PlatformTimer() override;
  void PlatformPollKeys(std::deque<std::string>&) override {}
  // A wait for a key gets, at once, the key that leaves it the way a person would who cannot
  // stay: Enter for a line input (an empty answer), Home anywhere else (the key that ends the
  // program at a message box, and that no other screen of an unattended run takes as a command).
  void PlatformWaitInput(double untilMs) override;
  void LineEnded(int row) override;
  void Clearing() override;
  // Sleeps for real; tests put a virtual clock here.
  virtual void Sleep(int ms);

 private:
  // The text of a row as it shows: trailing blanks dropped, bytes in the output's character set.
  std::string Visible(int row) const;
  void Say(const std::string& line);

  Glyphs glyphs_;
  Sink sink_;
  // What was last said for each row since it was last cleared, and whether that was said by
  // Present (the row was not ended yet): its line end then says nothing new.
  std::string said_[ScreenModel::kRows + 1];
  bool early_[ScreenModel::kRows + 1] = {};
  bool lastBlank_ = true;  // a run of blank lines is said as one, and none at the start
};
