// The screen renderer: what the terminal shows is kept, and each frame sends the cheapest bytes
// that make it show the next model.
#include "platform/TermRender.h"

#include <algorithm>
#include <array>

#include "platform/Cp437.h"

namespace {
constexpr int kRows = ScreenModel::kRows;
constexpr int kCols = ScreenModel::kCols;

// Bytes 0, space and 0xFF all show as a blank.
bool IsBlank(uint8_t ch) {
  return ch == ' ' || ch == 0 || ch == 0xFF;
}

// A sequence with one count, left out where it is 1 (the terminal's default).
std::string CsiCount(int n, char final) {
  return Csi(n == 1 ? std::string() : std::to_string(n), final);
}

std::string Repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string SgrColour(int pc, bool background) {
  int ansi = PcToAnsi(pc & 15);
  int base = ansi < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
  return std::to_string(base + (ansi & 7));
}

// A scroll worth doing: rows top to bottom move up (n > 0) or down (n < 0) by |n| rows.
struct Scroll {
  int top = 0, bottom = 0, n = 0, net = 0;
};
// What a scroll costs in bytes beyond its rows: setting and resetting the region, the move.
constexpr int kScrollOverhead = 20;
// Erasing the whole screen pays when it saves more cells than this.
constexpr int kEraseOverhead = 8;
// Trailing blanks of a row are erased (EL) rather than written from this many on.
constexpr int kMinErase = 4;
}  // namespace

std::string Csi(std::string_view params, char final) {
  std::string out(kCsi);
  out += params;
  out += final;
  return out;
}

void TermRenderer::SetTerminalSize(int cols, int rows) {
  bool known = cols > 0 && rows > 0;
  int shownRows = known ? std::min(rows, kRows) : kRows;
  int shownCols = known ? std::min(cols, kCols) : kCols;
  if (shownRows != rows_ || shownCols != cols_ || (known ? rows : 0) != termRows_) known_ = false;
  termRows_ = known ? rows : 0;
  rows_ = shownRows;
  cols_ = shownCols;
}

bool TermRenderer::Shows(const Shown& s, const Cell& c) const {
  if (s.bg != c.bg) return false;
  // An erased blank has the terminal's own foreground, which no one sees; a written cell shows
  // the colours it was written in.
  if (IsBlank(c.ch) && s.fg == kAnyFg) return IsBlank(s.ch);
  return (s.ch == c.ch || (IsBlank(s.ch) && IsBlank(c.ch))) && s.fg == c.fg;
}

int TermRenderer::RowCost(const Shown* row, const ScreenModel& next, int r) const {
  int cost = 0;
  for (int c = 1; c <= cols_; ++c) cost += !Shows(row[c - 1], next.At(r, c));
  return cost;
}

std::string TermRenderer::Frame(const ScreenModel& next) {
  std::string out;
  if (!known_) {
    // Autowrap off: a write into the last column must not move the cursor or scroll.
    out += Csi("?7", 'l');
    row_ = col_ = 0;
    fg_ = bg_ = -1;
    visible_ = -1;
  }
  // A cursor beyond a smaller terminal is hidden rather than shown where it is not.
  const bool cursorShown = next.cursorVisible && OnTerminal(next.Row(), next.Col());
  if (!cursorShown && visible_ != 0) {
    out += Csi("?25", 'l');
    visible_ = 0;
  }
  if (!known_) {
    if (backgroundErase_) {
      EraseAll(next, out);
    } else {
      for (auto& row : cells_)
        for (auto& cell : row) cell = Shown{' ', kAnyFg, kUnknownBg};
    }
    known_ = true;
  } else {
    ScrollIfWorth(next, out);
    // A screen that changed much and is mostly blank (a cleared screen) is one erase plus its
    // text.
    int changed = 0;
    for (int r = 1; r <= rows_; ++r) changed += RowCost(cells_[r - 1], next, r);
    if (backgroundErase_ && changed > kEraseOverhead) {
      int afterErase = rows_ * cols_ - CommonBlankBg(next).count;
      if (afterErase + kEraseOverhead < changed) EraseAll(next, out);
    }
  }
  for (int r = 1; r <= rows_; ++r) PaintRow(next, r, out);
  if (cursorShown) {
    MoveTo(next.Row(), next.Col(), out);
    if (visible_ != 1) out += Csi("?25", 'h');
    visible_ = 1;
  }
  return out;
}

TermRenderer::CommonBlank TermRenderer::CommonBlankBg(const ScreenModel& next) const {
  std::array<int, 16> blanks{};
  for (int r = 1; r <= rows_; ++r)
    for (int c = 1; c <= cols_; ++c)
      if (IsBlank(next.At(r, c).ch)) ++blanks[next.At(r, c).bg & 15];
  auto most = std::max_element(blanks.begin(), blanks.end());
  return {static_cast<int>(most - blanks.begin()), *most};
}

void TermRenderer::EraseAll(const ScreenModel& next, std::string& out) {
  // The erase fills with the background in force: the one most blank cells of the next screen
  // have.
  int bg = CommonBlankBg(next).bg;
  SetColours(fg_ >= 0 ? fg_ : 7, bg, out);
  out += Csi("2", 'J');
  for (auto& row : cells_)
    for (auto& s : row) s = Shown{' ', kAnyFg, static_cast<uint8_t>(bg)};
}

void TermRenderer::ScrollIfWorth(const ScreenModel& next, std::string& out) {
  // A terminal of unknown size may have its bottom row anywhere: its scrolling could move rows
  // that are not the screen's.
  if (termRows_ == 0) return;
  int cost[kRows + 1];
  int total = 0;
  for (int r = 1; r <= rows_; ++r) total += cost[r] = RowCost(cells_[r - 1], next, r);
  if (total < kScrollOverhead) return;
  // The cost of a row of next over a blank row in background bg.
  auto blankCost = [&](int r, int bg) {
    if (!backgroundErase_) return cols_;
    int n = 0;
    for (int c = 1; c <= cols_; ++c) {
      const Cell& cell = next.At(r, c);
      n += !(IsBlank(cell.ch) && cell.bg == bg);
    }
    return n;
  };
  auto fillBg = [&](int r) { return IsBlank(next.At(r, cols_).ch) ? next.At(r, cols_).bg : 0; };
  Scroll best;
  for (int n = 1; n < rows_; ++n) {
    for (int dir : {1, -1}) {
      // Next row r shows the terminal's row r + dir * n; runs of such rows are scroll regions.
      auto matches = [&](int r) {
        int from = r + dir * n;
        return from >= 1 && from <= rows_ && RowCost(cells_[from - 1], next, r) == 0;
      };
      for (int r = 1; r <= rows_;) {
        if (!matches(r)) {
          ++r;
          continue;
        }
        int a = r;
        while (r <= rows_ && matches(r)) ++r;
        int b = r - 1;
        Scroll s;
        s.n = dir * n;
        s.top = dir > 0 ? a : a - n;
        s.bottom = dir > 0 ? b + n : b;
        int gain = 0;
        for (int k = a; k <= b; ++k) gain += cost[k];
        // The rows the scroll brings in blank: their cost now against their cost before.
        int first = dir > 0 ? b + 1 : s.top;
        int bg = fillBg(first);
        int loss = 0;
        for (int k = first; k < first + n; ++k) loss += blankCost(k, bg) - cost[k];
        s.net = gain - loss - kScrollOverhead - n;
        if (s.net > best.net) best = s;
      }
    }
  }
  if (best.net <= 0) return;

  int n = best.n > 0 ? best.n : -best.n;
  int first = best.n > 0 ? best.bottom - n + 1 : best.top;
  SetColours(fg_ >= 0 ? fg_ : 7, fillBg(first), out);
  // The terminal's own whole screen scrolls without a region only where it is the screen's.
  bool region = best.top != 1 || best.bottom != termRows_;
  if (region) {
    out += Csi(std::to_string(best.top) + ';' + std::to_string(best.bottom), 'r');
    row_ = col_ = 0;  // setting the region homes the cursor
  }
  if (best.n > 0) {
    // Line feeds at the region's bottom move its rows up.
    MoveTo(best.bottom, 1, out);
    out += std::string(static_cast<size_t>(n), '\n');
  } else {
    // Reverse index at the region's top moves them down.
    MoveTo(best.top, 1, out);
    out += Repeat("\x1bM", n);
  }
  if (region) {
    out += Csi("", 'r');
    row_ = col_ = 0;
  }
  Shown blank{' ', kAnyFg, backgroundErase_ ? static_cast<uint8_t>(bg_) : kUnknownBg};
  if (best.n > 0) {
    for (int r = best.top; r <= best.bottom; ++r)
      for (int c = 0; c < kCols; ++c)
        cells_[r - 1][c] = r + n <= best.bottom ? cells_[r + n - 1][c] : blank;
  } else {
    for (int r = best.bottom; r >= best.top; --r)
      for (int c = 0; c < kCols; ++c)
        cells_[r - 1][c] = r - n >= best.top ? cells_[r - n - 1][c] : blank;
  }
}

void TermRenderer::PaintRow(const ScreenModel& next, int r, std::string& out) {
  Shown* row = cells_[r - 1];
  // The row's trailing blanks of one background: erased with one sequence when enough of them
  // changed.
  int tail = cols_ + 1;
  const Cell& last = next.At(r, cols_);
  if (IsBlank(last.ch))
    while (tail > 1 && IsBlank(next.At(r, tail - 1).ch) && next.At(r, tail - 1).bg == last.bg)
      --tail;
  int eraseFrom = 0, tailChanges = 0;
  for (int c = tail; c <= cols_; ++c)
    if (!Shows(row[c - 1], next.At(r, c))) {
      if (!eraseFrom) eraseFrom = c;
      ++tailChanges;
    }
  int limit = backgroundErase_ && tailChanges >= kMinErase ? eraseFrom : cols_ + 1;

  // On the cursor's row, the blanks between the text and the cursor (the one behind a prompt's
  // "? ") are written rather than left erased: a terminal keeps a line's erased end apart from
  // its text, and a reader of the screen should find the text as it was printed.
  int writeFrom = cols_ + 1, writeTo = 0;
  if (r == next.Row()) {
    writeTo = std::min(next.WrapPending() ? kCols : next.Col() - 1, cols_);
    writeFrom = writeTo + 1;
    while (writeFrom > 1 && IsBlank(next.At(r, writeFrom - 1).ch)) --writeFrom;
    if (writeFrom == 1) writeTo = 0;  // nothing printed before the cursor
    if (writeTo >= limit) limit = cols_ + 1;
  }
  for (int c = 1; c < limit; ++c) {
    bool mustWrite = c >= writeFrom && c <= writeTo && row[c - 1].fg == kAnyFg;
    if (!mustWrite && Shows(row[c - 1], next.At(r, c))) continue;
    // A short gap of cells that already show right and need no colour change is cheaper to
    // write again than to jump over.
    if (row_ == r && col_ > 0 && col_ < c && c - col_ <= 3) {
      bool cheap = true;
      for (int g = col_; g < c && cheap; ++g) {
        const Cell& cell = next.At(r, g);
        cheap = cell.bg == bg_ && cell.fg == fg_;
      }
      if (cheap)
        for (int g = col_; g < c; ++g) Put(next.At(r, g), out);
    }
    MoveTo(r, c, out);
    Put(next.At(r, c), out);
  }
  if (limit <= cols_) {
    MoveTo(r, limit, out);
    SetColours(fg_ >= 0 ? fg_ : 7, last.bg, out);
    out += Csi("", 'K');
    for (int c = limit; c <= cols_; ++c) row[c - 1] = Shown{' ', kAnyFg, last.bg};
  }
}

void TermRenderer::Put(const Cell& cell, std::string& out) {
  bool blank = IsBlank(cell.ch);
  SetColours(cell.fg, cell.bg, out);
  if (glyphs_ == Glyphs::kUtf8)
    AppendUtf8(out, Cp437ToUnicode(cell.ch));
  else
    out += blank ? ' ' : Cp437ToAscii(cell.ch);
  cells_[row_ - 1][col_ - 1] = Shown{cell.ch, cell.fg, cell.bg};
  // Behind the last column drawn the cursor stays on the terminal's last column (autowrap is
  // off) or stands behind the screen; where it is then is left unknown rather than trusted.
  col_ = col_ < cols_ ? col_ + 1 : 0;
}

void TermRenderer::MoveTo(int row, int col, std::string& out) {
  if (row == row_ && col == col_) return;
  std::string best = row == 1 && col == 1 ? Csi("", 'H')
                     : col == 1           ? Csi(std::to_string(row), 'H')
                                : Csi(std::to_string(row) + ';' + std::to_string(col), 'H');
  if (row_ > 0 && col_ > 0) {
    // Along the row from a column.
    auto across = [&](int from) {
      if (col == from) return std::string();
      std::string cha = Csi(std::to_string(col), 'G');
      std::string rel;
      if (col == 1)
        rel = "\r";
      else if (col > from)
        rel = CsiCount(col - from, 'C');
      else
        rel = from - col <= 3 ? std::string(static_cast<size_t>(from - col), '\b')
                              : CsiCount(from - col, 'D');
      return rel.size() <= cha.size() ? rel : cha;
    };
    std::string vertical;
    if (row > row_)
      // Line feeds stay above the terminal's bottom row, so they never scroll; where that row
      // is not known, the move down that stops at it is taken.
      vertical = row - row_ <= 3 && termRows_ > 0
                     ? std::string(static_cast<size_t>(row - row_), '\n')
                     : CsiCount(row - row_, 'B');
    else if (row < row_)
      vertical = CsiCount(row_ - row, 'A');
    std::string candidates[] = {vertical + across(col_), "\r" + vertical + across(1)};
    for (auto& c : candidates)
      if (c.size() < best.size()) best = c;
  }
  out += best;
  row_ = row;
  col_ = col;
}

void TermRenderer::SetColours(int fg, int bg, std::string& out) {
  if (fg == fg_ && bg == bg_) return;
  std::string sgr;
  if (fg != fg_) sgr = SgrColour(fg, false);
  if (bg != bg_) {
    if (!sgr.empty()) sgr += ';';
    sgr += SgrColour(bg, true);
  }
  out += Csi(sgr, 'm');
  fg_ = fg;
  bg_ = bg;
}
