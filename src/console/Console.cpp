// Console operations shared by every platform: screen semantics, pauses and line input.
#include "console/Console.h"

#include "console/DestructivePhase.h"

namespace {
Console* installed = nullptr;
}

Console& Con() {
  return *installed;
}
void SetConsole(Console* console) {
  installed = console;
}

void Console::SetSize(int, int) {
  // The model is always 80 x 25; a platform that cannot show that says so itself.
  Changed();
}

void Console::Locate(int row, int col, int cursor) {
  model_.Locate(row > 0 ? row : model_.Row(), col > 0 ? col : model_.Col());
  if (cursor >= 0) model_.cursorVisible = cursor != 0;
  Changed();
}

void Console::Color(int fg, int bg, int* prevFg, int* prevBg) {
  if (prevFg) *prevFg = model_.fg;
  if (prevBg) *prevBg = model_.bg;
  if (fg >= 0) model_.fg = fg & 15;
  if (bg >= 0) model_.bg = bg & 15;
}

void Console::Cls() {
  Clearing();
  model_.Clear();
  Changed();
}

void Console::Print(std::string_view text, bool endLine) {
  for (char c : text) {
    // A byte behind column 80 of row 25 first ends that line (and scrolls); on other rows the
    // line ends as the byte fills column 80.
    if (model_.WrapPending()) LineEnded(model_.Row());
    const int row = model_.Row();
    model_.Put(static_cast<uint8_t>(c));
    if (model_.Row() != row) LineEnded(row);
  }
  if (endLine) {
    LineEnded(model_.Row());
    model_.NewLine();
  }
  Changed();
}

void Console::PollKeys() {
  // Every key poll is a check point: a stop signal outside a flash write ends the program here.
  HonourStopSignal();
  PlatformPollKeys(keys_);
  if (lineInput_) return;
  std::erase_if(keys_, [](const std::string& k) { return IsPasteKey(k); });
}

std::string Console::InKey() {
  PollKeys();
  if (keys_.empty()) {
    PlatformNoKey();
    if (keys_.empty()) return {};
  }
  std::string k = std::move(keys_.front());
  keys_.pop_front();
  KeyTaken(k);
  return k;
}

bool Console::KeyWaiting() {
  PollKeys();
  return !keys_.empty();
}

std::string Console::PollUntilKey() {
  for (;;) {
    std::string k = InKey();
    if (!k.empty()) return k;
    PlatformIdle();
    WaitInput();
  }
}

void Console::WaitInput() {
  HonourStopSignal();
  // Inside a flash write a stop signal is held until the write is over: a wait that only a
  // person could end goes on as after Enter, so that the write runs to its end and the program
  // ends, as it would with nobody at the terminal.
  if (StopSignalHeld()) {
    keys_.push_back("\r");
    return;
  }
  PlatformWaitInput(kNoDeadline);
}

void Console::Pause(int ms) {
  if (Attended()) CardPause(ms);
}

void Console::CardPause(int ms) {
  if (ms < 100) {
    PauseNoKey(ms);
    return;
  }
  int remaining = ms;
  while (remaining > 50) {
    if (KeyWaiting()) return;
    PlatformSleep(50);
    remaining -= 50;
  }
  PauseNoKey(remaining);
}

void Console::PauseNoKey(int ms) {
  HonourStopSignal();
  if (ms > 0) PlatformSleep(ms);
  // A sleep ends early when a stop signal comes.
  HonourStopSignal();
}

void Console::Beep() {
  PlatformBeep();
}

std::string Console::FirstItem(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] == '"') {
    size_t close = line.find('"', i + 1);
    return std::string(line.substr(
        i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1));
  }
  size_t comma = line.find(',', i);
  return std::string(
      line.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
}

void Console::TypeChar(std::string& line, char c) {
  auto b = static_cast<uint8_t>(c);
  // A Tab stays in the answer (an answer "Y" and Tab is not "Y") and is echoed as a blank;
  // other control characters are not typed.
  if ((b < 0x20 && c != '\t') || b == 0x7F || line.size() >= kMaxAnswer) return;
  line += c;
  model_.Put(c == '\t' ? static_cast<uint8_t>(' ') : b);
}

std::string Console::LineInput(std::string_view prompt) {
  Print(prompt);
  Print("? ");
  bool wasVisible = model_.cursorVisible;
  model_.cursorVisible = true;
  Changed();
  std::string line;
  // Pasted text is taken only while this input waits, whichever way it is left.
  struct Waiting {
    bool& flag;
    explicit Waiting(bool& f) : flag(f) { flag = true; }
    ~Waiting() { flag = false; }
  } waiting(lineInput_);
  for (;;) {
    std::string k = InKey();
    if (k.empty()) {
      PauseNoKey(10);
      WaitInput();
      continue;
    }
    if (k == "\r" || k == "\n") break;
    if (k == "\b" || k == "\x7f") {
      if (line.empty()) continue;
      line.pop_back();
      int row = model_.Row(), col = model_.Col();
      if (model_.WrapPending()) {
        col = ScreenModel::kCols;
      } else if (col > 1) {
        --col;
      } else if (row > 1) {
        --row;
        col = ScreenModel::kCols;
      }
      model_.Locate(row, col);
      model_.Put(' ');
      model_.Locate(row, col);
      Changed();
      continue;
    }
    if (IsPasteKey(k)) {
      // Pasted text is typed as its characters; a line end in it does not end the answer.
      for (size_t i = 2; i < k.size(); ++i) TypeChar(line, k[i]);
      Changed();
    } else if (k.size() == 1) {
      TypeChar(line, k[0]);
      Changed();
    }
  }
  LineEnded(model_.Row());
  model_.NewLine();
  model_.cursorVisible = wasVisible;
  Changed();
  return FirstItem(line);
}
