// Text file viewer: loading the file into a line array and the scrolling window.
#include "console/TextViewer.h"

#include <algorithm>
#include <fstream>

#include "console/Console.h"
#include "console/Keys.h"
#include "console/Messages.h"
#include "console/Text.h"
#include "files/FileExists.h"

namespace {
constexpr int kWinRows = 23;
constexpr int kWinCols = 76;

// The window's rows. A terminal of 24 rows, the common default, would cut off the bottom border
// row with the key help and the position: there the window gives up its last row, and the
// border row moves up to row 24.
int WindowRows() {
  return Con().ShownRows() == 24 ? kWinRows - 1 : kWinRows;
}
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
    std::ifstream file(ResolveFileName(name), std::ios::binary);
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
    std::string key = UpperKey(WaitKey());
    if (key == Key::Down)
      vOff += 1;
    else if (key == Key::Up)
      vOff -= 1;
    else if (key == Key::CtrlDown)
      vOff += 4;
    else if (key == Key::CtrlUp)
      vOff -= 4;
    else if (key == Key::PgDn)
      vOff += winRows;
    else if (key == Key::PgUp)
      vOff -= winRows;
    else if (key == Key::CtrlPgDn)
      vOff = count - winRows;
    else if (key == Key::CtrlPgUp)
      vOff = 0;
    else if (key == Key::Home)
      hOff = 0;
    else if (key == Key::End)
      hOff = longest - kWinCols;
    else if (key == Key::Left)
      hOff -= 1;
    else if (key == Key::Right)
      hOff += 1;
    else if (key == Key::Esc)
      return;
    // The offsets are limited before the next view is drawn.
  }
}
