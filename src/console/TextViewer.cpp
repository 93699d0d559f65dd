// Text file viewer: loading the file into a line array and the scrolling window.
#include "console/TextViewer.h"

#include <algorithm>
#include <fstream>

#include "console/Console.h"
#include "console/Keys.h"
#include "console/Messages.h"
#include "console/Text.h"
#include "files/FileExists.h"
#include "files/SafeOpen.h"

namespace {
constexpr int kWinRows = 23;
constexpr int kWinCols = 76;

// The window's rows. A terminal of 24 rows, the common default, would cut off the bottom border
// row with the key help and the position: there the window gives up its last row, and the
// border row moves up to row 24.
int WindowRows() {
  return Con().ShownRows() == 24 ? kWinRows - 1 : kWinRows;
}

// WaitKey, except that a change of the terminal's height that calls for the other window ends
// the wait at once, with no key: the window is drawn anew for the terminal as it is now.
std::string WaitKeyOrResize(int winRows) {
  Console& con = Con();
  for (;;) {
    con.PauseNoKey(10);
    std::string k = con.InKey();
    if (!k.empty() || WindowRows() != winRows) return k;
    con.AwaitInput();
  }
}

// The window's moves, each a key (in the form that matches an upper-cased key) and its step:
// down or across the text, by lines or by windows, or to the first or the last position that
// still fills the window.
enum Axis { kDown, kAcross };
enum To { kBy, kByWindows, kFirst, kLast };
struct Move {
  KeyCode key;
  Axis axis;
  To to;
  int by;
};
constexpr Move kMoves[] = {
    {Key::Down, kDown, kBy, 1},         {Key::Up, kDown, kBy, -1},
    {Key::CtrlDown, kDown, kBy, 4},     {Key::CtrlUp, kDown, kBy, -4},
    {Key::PgDn, kDown, kByWindows, 1},  {Key::PgUp, kDown, kByWindows, -1},
    {Key::CtrlPgDn, kDown, kLast, 0},   {Key::CtrlPgUp, kDown, kFirst, 0},
    {Key::Home, kAcross, kFirst, 0},    {Key::End, kAcross, kLast, 0},
    {Key::Left, kAcross, kBy, -1},      {Key::Right, kAcross, kBy, 1},
};
}  // namespace

std::string IntToDec(int value, int width) {
  long long nines = 0;
  for (int i = 0; i < width; ++i) nines = nines * 10 + 9;
  if (value > nines) return std::string(width, 'E');
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

void ShowLogFile(const std::string& name) {
  if (!FileExists(name)) return;
  std::vector<std::string> lines(kShowLogCapacity + 1);
  int count = 0;
  {
    // Read as every file in the tool's folder is: a FIFO put in its place never holds the screen.
    SafeInFile file(ResolveFileName(name));
    std::string line;
    while (count < kShowLogCapacity && ReadTextLine(file, line)) {
      line.erase(line.find_last_not_of(' ') + 1);
      lines[++count] = line;
    }
  }
  ViewTxtArray("File: " + name, lines, count);
}

void ViewTxtArray(const std::string& title, const std::vector<std::string>& lines, int count) {
  Console& con = Con();
  const int capacity = static_cast<int>(lines.size()) - 1;
  if (count == 0) return;
  // Nobody could page through it or leave it: its title is said instead.
  if (!con.Attended()) {
    con.Cls();
    con.PrintLn(title);
    return;
  }
  if (count < 1 || count > capacity) {
    std::string key;
    MsgBox(24, 12, 15,
           "ViewTxtArray: Txl Array Overflow " + title + " " + std::to_string(count) + " " +
               std::to_string(capacity),
           key, 0);
    return;
  }
  int longest = 0;
  for (int k = 1; k <= count; ++k) longest = std::max(longest, static_cast<int>(lines[k].size()));
  int vOff = 0, hOff = 0;

  for (int drawnRows = 0;;) {
    // The frame is drawn once, and again only when the terminal's height calls for the other
    // window.
    const int winRows = WindowRows();
    if (winRows != drawnRows) {
      drawnRows = winRows;
      con.Color(7, 1);
      con.Cls();
      con.Locate(1, 4);
      con.Print(title);
      con.Locate(1, 66);
      con.Print("V:" + IntToDec(count, 4) + " H:" + IntToDec(longest, 3));
      con.Locate(winRows + 2, 4);
      con.Print("<Lf><Rg><Home><End> <Up><Dw><Pu><Pd><CtlPu><CtlPd> <ESC>");
    }
    if (vOff > count - winRows) vOff = count - winRows;
    if (hOff > longest - kWinCols) hOff = longest - kWinCols;
    if (vOff < 0) vOff = 0;
    if (hOff < 0) hOff = 0;
    con.Color(7, 1);
    con.Locate(winRows + 2, 66);
    con.Print("L:" + IntToDec(vOff + 1, 4) + " P:" + IntToDec(hOff + 1, 3));
    con.Color(7, 0);
    for (int i = 1; i <= winRows; ++i) {
      int k = vOff + i;
      static const std::string kNoLine;
      const std::string& line = k <= count ? lines[k] : kNoLine;
      std::string part = static_cast<int>(line.size()) > hOff ? line.substr(hOff) : std::string();
      part.resize(kWinCols, ' ');
      for (auto& ch : part)
        if (static_cast<uint8_t>(ch) <= 0x20) ch = ' ';
      con.Locate(i + 1, 3);
      con.Print(part);
    }
    std::string key = UpperKey(WaitKeyOrResize(winRows));
    if (key == Key::Esc) return;
    if (const Move* move = FindKey(kMoves, key)) {
      const bool down = move->axis == kDown;
      int& offset = down ? vOff : hOff;
      const int window = down ? winRows : kWinCols;
      const int extent = down ? count : longest;
      switch (move->to) {
        case kBy:
          offset += move->by;
          break;
        case kByWindows:
          offset += move->by * window;
          break;
        case kFirst:
          offset = 0;
          break;
        case kLast:
          offset = extent - window;
          break;
      }
    }
    // The offsets are limited before the next view is drawn.
  }
}
