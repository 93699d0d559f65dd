// The screen renderer: a full paint, or only the cells that changed.
#include "platform/TermRender.h"

#include "platform/Cp437.h"

namespace {
// A short gap of unchanged cells between changed ones is cheaper to rewrite than to jump over.
constexpr int kMaxRewriteGap = 4;

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Cell(int row, int col, const ::Cell& cell) {
    if (row != row_ || col != col_) {
      out_ += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
    }
    if (cell.fg != fg_ || cell.bg != bg_) {
      int fg = PcToAnsi(cell.fg & 15), bg = PcToAnsi(cell.bg & 15);
      out_ += "\x1b[" + std::to_string(fg < 8 ? 30 + fg : 90 + fg - 8) + ';' +
              std::to_string(bg < 8 ? 40 + bg : 100 + bg - 8) + 'm';
      fg_ = cell.fg;
      bg_ = cell.bg;
    }
    AppendUtf8(out_, Cp437ToUnicode(cell.ch));
    row_ = row;
    // Behind the last column the terminal's cursor stays on it; force a move next time.
    col_ = col < ScreenModel::kCols ? col + 1 : -1;
  }

  bool Wrote() const { return row_ != -1; }

 private:
  std::string& out_;
  int row_ = -1, col_ = -1;  // where the terminal's cursor is, -1: unknown
  int fg_ = -1, bg_ = -1;    // the colours set last, -1: unknown
};
}  // namespace

std::string RenderScreen(const ScreenModel& shown, const ScreenModel& next, bool full) {
  std::string out;
  if (full) out += "\x1b[?7l\x1b[?25l\x1b[0m";
  Writer w(out);
  for (int r = 1; r <= ScreenModel::kRows; ++r) {
    int lastChanged = -kMaxRewriteGap - 1;
    for (int c = 1; c <= ScreenModel::kCols; ++c) {
      if (full || !(shown.At(r, c) == next.At(r, c))) {
        // Rewrite the unchanged cells of a short gap so the run continues without a jump.
        if (!full && c - lastChanged - 1 <= kMaxRewriteGap)
          for (int g = lastChanged + 1; g < c; ++g) w.Cell(r, g, next.At(r, g));
        w.Cell(r, c, next.At(r, c));
        lastChanged = c;
      }
    }
  }
  bool moved = shown.Row() != next.Row() || shown.Col() != next.Col();
  if (full || w.Wrote() || moved)
    out += "\x1b[" + std::to_string(next.Row()) + ';' + std::to_string(next.Col()) + 'H';
  if (full ? next.cursorVisible : next.cursorVisible != shown.cursorVisible)
    out += next.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  return out;
}
