// The console of the tests: the screen model, a scripted key queue whose keys may be scheduled at
// a virtual time, and a virtual clock that every pause advances at once. Nothing sleeps.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "console/Console.h"

// Thrown when the program waits for a key that the script will never deliver.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("virtual console: waiting for a key the script lacks") {}
};

class VirtualConsole : public Console {
 public:
  // A key pressed at virtual time atMs. A key without a time (0) is pressed when the program next
  // looks for one, after whatever it shows by then; a key with a time was typed at that time,
  // so a screen that drops keys typed before it appeared (DiscardTypedKeys) drops it.
  void AddKey(std::string code, double atMs = 0);
  void AddKeys(std::initializer_list<std::string> codes);
  // Types a line followed by Enter.
  void Type(std::string_view text);

  double NowMs() const { return sleptMs_ + (extraUs_ ? extraUs_() / 1000.0 : 0.0); }
  double SleptMs() const { return sleptMs_; }
  // Adds a further time source, e.g. the emulator's modelled time, to the virtual clock.
  void LinkClock(std::function<uint64_t()> extraUs) { extraUs_ = std::move(extraUs); }
  // Called after every change to the screen: lets a test watch what passes on the screen.
  std::function<void()> onChange;
  int Beeps() const { return beeps_; }
  // Called each time the program waits for input with no key at hand: lets a test change the
  // terminal (its size) under a screen that waits.
  std::function<void()> onAwait;
  // The rows a test's terminal shows (a smaller terminal cuts the rest off).
  int shownRows = ScreenModel::kRows;
  int ShownRows() const override { return shownRows; }
  size_t PendingScript() const { return script_.size() + keys_.size(); }
  // Drops the keys the program did not take.
  void ClearScript() {
    script_.clear();
    keys_.clear();
  }
  // The keys a discard dropped, in order.
  std::vector<std::string> discarded;
  // Every pause taken, in order (for tests of the pause rules).
  std::vector<int> sleeps;
  // The screen (as Dump gives it) at the moment the program took each key: what the user saw
  // when pressing it.
  std::vector<std::string> screensAtKeys;

  // Screen helpers for tests: the text of a row (80 characters), a part of it, a cell.
  std::string Row(int row) const { return model_.RowText(row); }
  std::string Text(int row, int col, int len) const { return Row(row).substr(col - 1, len); }
  const Cell& At(int row, int col) const { return model_.At(row, col); }
  // The whole screen, one row per line with trailing blanks removed.
  std::string Dump() const;

 protected:
  void PlatformSleep(int ms) override;
  double PlatformTimer() override { return 1000.0 + NowMs() / 1000.0; }
  void PlatformPollKeys(std::deque<std::string>& queue) override;
  void PlatformDiscardKeys(std::deque<std::string>& queue) override;
  void PlatformBeep() override { ++beeps_; }
  void PlatformWaitInput(double) override {
    if (onAwait) onAwait();
  }
  // Polling for a key takes time too.
  void PlatformIdle() override { sleptMs_ += 1; }
  void Changed() override {
    if (onChange) onChange();
  }
  void KeyTaken(const std::string&) override { screensAtKeys.push_back(Dump()); }

 private:
  struct Scripted {
    std::string code;
    double atMs;
  };
  std::deque<Scripted> script_;
  std::function<uint64_t()> extraUs_;
  double sleptMs_ = 0;
  double idleSinceMs_ = 0;
  bool queuedTimed_ = false;  // the key last moved into the queue had a time
  uint64_t emptyPolls_ = 0;
  int beeps_ = 0;
};
