// The console, keyboard, clock and speaker as the system's screens use them. The screen
// semantics live in the shared ScreenModel; a platform console (the terminal, or the virtual
// console of the tests) supplies only key input, sleeping, the clock, the beep and presentation.
#pragma once
#include <deque>
#include <limits>
#include <string>
#include <string_view>

#include "console/ScreenModel.h"

class Console {
 public:
  virtual ~Console() = default;

  ScreenModel& Model() { return model_; }
  const ScreenModel& Model() const { return model_; }

  // Screen. Rows and columns are 1-based; 0 leaves that coordinate unchanged. cursor: -1 leaves
  // the visibility unchanged, 0 hides, 1 shows.
  void SetSize(int cols, int rows);
  void Locate(int row, int col, int cursor = -1);
  // Sets the colours; -1 leaves that colour unchanged. The previous pair is returned through
  // the optional pointers.
  void Color(int fg, int bg = -1, int* prevFg = nullptr, int* prevBg = nullptr);
  int CsrLin() const { return model_.Row(); }
  int Pos() const { return model_.Col(); }
  void Cls();
  void Print(std::string_view text, bool endLine = false);
  void PrintLn(std::string_view text = {}) { Print(text, true); }

  // Keyboard. InKey yields "" when no key waits, else the oldest key code (removed). Pasted
  // text reaches only a prompted line input that waits; anywhere else it is dropped unseen, so
  // that no pasted character can act as a command key.
  std::string InKey();
  bool KeyWaiting();
  // Drops every key typed so far, and the rest of one whose bytes are still arriving. Called just
  // before a screen that must be seen (a failure) is drawn, so that only a key pressed once it
  // shows dismisses it.
  void DiscardTypedKeys() { PlatformDiscardKeys(keys_); }
  // Waits for a key by polling without a pause; between polls the platform waits for input.
  std::string PollUntilKey();
  // Called by a key wait after a poll that found no key: returns once input may have arrived,
  // so that an idle wait costs no time on the processor. Returns at once where the platform
  // cannot wait for input (the virtual console).
  void AwaitInput() { WaitInput(); }
  static constexpr double kNoDeadline = std::numeric_limits<double>::infinity();

  // Clock. Pause ends early on a waiting key (from 100 ms on, in 50 ms steps, the key stays
  // queued); PauseNoKey always sleeps the full time. Pause is the pause that gives a person time
  // to read: a console that nobody watches skips it. CardPause is the same key-ending pause for
  // the waits the card itself needs (the bus reset's pulse and settle times), kept on every
  // console.
  void Pause(int ms);
  void CardPause(int ms);
  void PauseNoKey(int ms);
  double Timer() { return PlatformTimer(); }
  void Beep();

  // Prompted line input: prompt and "? ", an echoed line ended by Enter, then the line's first
  // item (see FirstItem).
  std::string LineInput(std::string_view prompt);

  // The first item of an input line: leading blanks and tabs skipped; an item opened by a double
  // quote runs to the closing quote (quotes dropped); any other item ends at the first comma.
  static std::string FirstItem(std::string_view line);

  // Pasted text travels as one key of its own kind: two 0xFF bytes and the text (never empty),
  // which no screen's key comparison can match.
  static std::string PasteKey(std::string_view text) { return "\xFF\xFF" + std::string(text); }
  static bool IsPasteKey(std::string_view key) {
    return key.size() > 2 && key[0] == '\xFF' && key[1] == '\xFF';
  }
  // Longest answer a prompted line input takes; further characters are not taken.
  static constexpr size_t kMaxAnswer = 255;

  // Brings whatever the platform shows up to date with the model.
  virtual void Present() {}
  // How many of the screen's rows the user sees, from the top: 25, or fewer on a smaller
  // terminal (whose further rows are cut off).
  virtual int ShownRows() const { return ScreenModel::kRows; }

  // Whether a person watches this console and can press its keys. Where nobody does (a run with
  // no terminal), reading pauses are skipped, a viewer is not shown, and every wait for a key
  // gets the answer a person would give to leave it (see the line console).
  virtual bool Attended() const { return true; }

  // Whether standard input is the person's terminal. The full screen reads keys from the
  // terminal even where standard input is a file; a choice that needs a person (the usage
  // screen's M) is offered only where it is not.
  bool InputIsTerminal() const { return inputIsTerminal_; }
  void SetInputIsTerminal(bool terminal) { inputIsTerminal_ = terminal; }

 protected:
  virtual void PlatformSleep(int ms) = 0;
  virtual double PlatformTimer() = 0;
  // Moves keys that have arrived at the device into the queue.
  virtual void PlatformPollKeys(std::deque<std::string>& queue) = 0;
  // Empties the queue of the keys that have arrived at the device by now.
  virtual void PlatformDiscardKeys(std::deque<std::string>& queue) {
    PlatformPollKeys(queue);
    queue.clear();
  }
  virtual void PlatformBeep() {}
  // Called with each key that a poll hands to the program.
  virtual void KeyTaken(const std::string&) {}
  // Called when a key poll (InKey) found no key.
  virtual void PlatformNoKey() {}
  // Called between the polls of PollUntilKey: the time a poll takes.
  virtual void PlatformIdle() {}
  // Blocks until input arrives at the device, untilMs passes (the platform's own steady clock in
  // milliseconds; kNoDeadline for none) or a deadline of the platform's own is due.
  virtual void PlatformWaitInput(double /*untilMs*/) {}
  // Called after every change to the model.
  virtual void Changed() {}
  // Called when the line on a row is ended (a line end, or text that runs past column 80), just
  // before the cursor moves on; on row 25 the screen then scrolls up by one row.
  virtual void LineEnded(int /*row*/) {}
  // Called just before the screen is cleared.
  virtual void Clearing() {}
  // Whether a prompted line input is waiting for its answer.
  bool WaitingForLine() const { return lineInput_; }

  ScreenModel model_;
  std::deque<std::string> keys_;

 private:
  bool inputIsTerminal_ = true;
  // Moves arrived keys into the queue, dropping pasted text unless a line input waits for it.
  void PollKeys();
  // Waits for input (see AwaitInput), after the check for a stop signal.
  void WaitInput();
  // Types one character into the line input's answer and echoes it.
  void TypeChar(std::string& line, char c);

  bool lineInput_ = false;
};

// The console installed at start-up.
Console& Con();
void SetConsole(Console* console);
