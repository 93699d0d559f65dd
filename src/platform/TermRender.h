// Draws the screen model on an ANSI terminal with as few bytes as the change allows: a slow serial
// line or remote link must never be what a run waits for. The renderer remembers what the
// terminal shows (cells, colours in force, cursor place and visibility) from frame to frame and
// sends only the difference: a changed screen that is mostly blank is one erase in the right
// background, a listing that moved up or down is scrolled by the terminal, colours are set only
// when they change, and a hidden cursor is left wherever painting left it.
#pragma once
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "console/ScreenModel.h"

// Every control sequence sent to the terminal is the introducer ESC [, its parameters and a
// final byte; the helpers below write all of them, the renderer's and the terminal session's.
inline constexpr std::string_view kCsi = "\x1b[";

// ESC [ params final, as in Csi("?25", 'l').
std::string Csi(std::string_view params, char final);

// A run of control sequences fixed when the program is built, held as plain bytes: the session
// writes them where nothing may be allocated (the terminal handed back from a signal handler).
template <size_t N>
struct FixedSequences {
  std::array<char, N> bytes{};
  size_t size = 0;
  constexpr const char* data() const { return bytes.data(); }
};
// The sequences ESC [ body for each body in order, as in CsiRun<32>({"?25h", "0m"}): each body
// is the parameters with the final byte.
template <size_t N>
constexpr FixedSequences<N> CsiRun(std::initializer_list<std::string_view> bodies) {
  FixedSequences<N> out;
  for (std::string_view body : bodies) {
    for (char c : kCsi) out.bytes[out.size++] = c;
    for (char c : body) out.bytes[out.size++] = c;
  }
  return out;
}

// The ANSI colour index (0-15) of a PC colour number (0-15). The PC numbers its colours with blue
// in the low bit and red in the high bit; ANSI the other way round. The mapping is its own
// inverse, so it also turns an ANSI index back into a PC number.
constexpr int PcToAnsi(int pc) {
  return (pc & 0x0A) | ((pc & 1) << 2) | ((pc & 4) >> 2);
}

// How the PC characters 0x80-0xFF and the control-range glyphs reach the terminal: as UTF-8, or
// as plain ASCII stand-ins for a terminal whose character set is not UTF-8.
enum class Glyphs { kUtf8, kAscii };

class TermRenderer {
 public:
  // backgroundErase: the terminal erases (clear, line end, scrolled-in lines) in the background
  // colour in force. Where it does not, erased cells are in colours of its own choosing, so
  // every cell is written instead.
  explicit TermRenderer(Glyphs glyphs = Glyphs::kUtf8, bool backgroundErase = true)
      : glyphs_(glyphs), backgroundErase_(backgroundErase) {}

  // What the terminal shows is no longer known (start, return from a stop, resize): the next
  // frame erases and paints it whole.
  void Invalidate() { known_ = false; }

  // The terminal's size (0 where it cannot be told, taken as the screen's). Rows and columns of
  // the screen beyond a smaller terminal are cut off: never written over the rows and columns
  // it has, and never a reason for it to scroll.
  void SetTerminalSize(int cols, int rows);

  // Bytes that bring the terminal from the last frame to `next`; "" when it shows it already.
  // The terminal is expected to have autowrap off (the first frame after Invalidate says so) and
  // no scroll region set.
  std::string Frame(const ScreenModel& next);

 private:
  // A cell as the terminal shows it; an erased cell shows a blank whose foreground is the
  // terminal's own (kAnyFg), which is invisible and so matches any blank.
  static constexpr uint8_t kAnyFg = 0xFF;
  // The background of a cell erased by a terminal that erases in its own colours: matches none.
  static constexpr uint8_t kUnknownBg = 0xFF;
  struct Shown {
    uint8_t ch = ' ';
    uint8_t fg = kAnyFg;
    uint8_t bg = 0;
  };

  // The cursor's place is within what the terminal shows.
  bool OnTerminal(int row, int col) const { return row <= rows_ && col <= cols_; }
  bool Shows(const Shown& s, const Cell& c) const;
  int RowCost(const Shown* row, const ScreenModel& next, int r) const;
  // The background most blank cells of the shown part of next have, and how many have it: an
  // erase fills with it.
  struct CommonBlank {
    int bg;
    int count;
  };
  CommonBlank CommonBlankBg(const ScreenModel& next) const;
  void EraseAll(const ScreenModel& next, std::string& out);
  void ScrollIfWorth(const ScreenModel& next, std::string& out);
  void PaintRow(const ScreenModel& next, int r, std::string& out);
  void Put(const Cell& c, std::string& out);
  void MoveTo(int row, int col, std::string& out);
  void SetColours(int fg, int bg, std::string& out);

  Glyphs glyphs_;
  bool backgroundErase_;
  bool known_ = false;
  // The terminal's rows, 0: not known. Until it is told, a terminal is taken to be the screen.
  int termRows_ = ScreenModel::kRows;
  // The part of the screen the terminal shows: its rows and columns up to the screen's.
  int rows_ = ScreenModel::kRows, cols_ = ScreenModel::kCols;
  Shown cells_[ScreenModel::kRows][ScreenModel::kCols];
  int row_ = 0, col_ = 0;  // the terminal's cursor, 0: unknown
  int fg_ = -1, bg_ = -1;  // the colours in force, -1: unknown
  int visible_ = -1;       // the cursor's visibility, -1: unknown
};
