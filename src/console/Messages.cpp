// Message routines built on the console operations.
#include "console/Messages.h"

#include <algorithm>

#include "console/Console.h"
#include "console/DestructivePhase.h"
#include "console/Keys.h"
#include "console/ProgramEnd.h"

ErrBeepState errBeep;

namespace {
struct RowSlot {
  int fg = 0, bg = 0, row = 0, col = 0;
};
RowSlot slots[26];
}  // namespace

void ResetConsoleToolkit() {
  std::fill(std::begin(slots), std::end(slots), RowSlot{});
  errBeep = ErrBeepState{};
}

std::string WaitKey() {
  for (;;) {
    Con().PauseNoKey(10);
    std::string k = Con().InKey();
    if (!k.empty()) return k;
    Con().AwaitInput();
  }
}

void PressAnyKey() {
  Console& c = Con();
  c.PrintLn();
  // Where nobody can press a key the wait ends at once: nothing asks for one.
  if (c.Attended()) {
    c.PrintLn("Press any key to continue");
    c.PrintLn();
  }
  WaitKey();
}

void MsgLine(int mode, int row, int background, int foreground, const std::string& text) {
  Console& c = Con();
  RowSlot& slot = slots[std::clamp(row, 0, 25)];
  if (mode == kMsgShow) {
    c.Color(-1, -1, &slot.fg, &slot.bg);
    slot.row = c.CsrLin();
    slot.col = c.Pos();
    int len = static_cast<int>(text.size());
    std::string line = " " + text + std::string(std::max(1, 78 - len), ' ');
    line.resize(78);
    c.Color(foreground, background);
    c.Locate(row, 2);
    c.Print(line);
    if (len < 76) c.Locate(row, len + 4);
  } else {
    c.Color(slot.fg, slot.bg);
    c.Locate(row, 1);
    c.Print(std::string(79, ' '));
    c.Locate(slot.row, slot.col);
  }
}

void RestoreScreen() {
  Con().Color(7, 0);
  Con().Cls();
}

void MsgBox(int row, int background, int foreground, const std::string& text, std::string& key,
            int wait) {
  // A message that waits for a key reports a failure: keys typed before it appeared must not
  // dismiss it unseen.
  if (wait == 0) Con().DiscardTypedKeys();
  MsgLine(kMsgShow, row, background, foreground, text);
  if (wait == 0) {
    // A stop held before the message, or one that came while it waited, ends a failing write
    // here rather than after every page's time-out.
    EndAtMessageIfStopHeld(text);
    key = WaitKey();
    EndAtMessageIfStopHeld(text);
    if (key == Key::Home) {
      RestoreScreen();
      // The job, if one was under way, is left undone; an end at a start-up message stays one
      // of a program that could not start.
      EndProgram(Outcome().status == kStatusDone ? kStatusFailed : Outcome().status, text);
    }
  } else {
    // A timed message is there to be read; with nobody watching it is said and passed.
    if (Con().Attended())
      Con().PauseNoKey(wait);
    else
      Con().Present();
    key = Con().InKey();
  }
  MsgLine(kMsgRestore, row, background, foreground, text);
}

void ErrMsg(const std::string& text) {
  std::string key;
  MsgBox(24, 12, 15, text, key, 0);
}

void ErrMsgBeep(const std::string& text) {
  ErrBeep();
  ErrMsg(text);
}

void ErrBeep() {
  if (errBeep.count < errBeep.limit && errBeep.enabled == 1) {
    Con().Beep();
    ++errBeep.count;
  }
}

void RedLine(int row, int col, const std::string& text) {
  Console& c = Con();
  c.Color(15, 12);
  c.Locate(row, col);
  c.PrintLn(text);
}

void ShowFailureBanner(const std::string& text, FailureBeep beep) {
  Console& c = Con();
  if (beep == FailureBeep::kBeforeBanner) ErrBeep();
  c.DiscardTypedKeys();
  c.Locate(24, 2);
  c.Color(15, 12);
  c.Print(text);
  c.Color(7, 0);
  if (beep == FailureBeep::kAfterBanner) ErrBeep();
  c.PollUntilKey();
}

void WaitKeyAfterFailure() {
  Con().DiscardTypedKeys();
  ErrBeep();
  Con().PollUntilKey();
}

void FatalStartError(const std::string& text) {
  FatalStartError(text, {});
}

void FatalStartError(const std::string& text, const std::string& more) {
  ErrBeep();
  std::string key;
  MsgBox(24, 12, 15, text, key, 0);
  EndProgram(kStatusNoStart, text + more);
}

void ClearLine(int row) {
  Console& c = Con();
  c.Locate(row, 1);
  c.Print(std::string(79, ' '));
  c.Locate(row, 1);
}
