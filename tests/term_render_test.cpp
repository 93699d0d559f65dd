// The screen renderer, checked by playing its output on a small model of an ANSI terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/Cp437.h"
#include "platform/TermRender.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {
// A terminal that understands what the renderer may send, 80 x 25 or of another size, and fails
// the test on anything else: cursor moves (absolute and relative, CR, LF, BS), colours, erase of
// the screen and of a line's end in the current background, scroll regions with line feed and
// reverse index, cursor visibility and autowrap. Colours are kept as ANSI indices; an erased
// cell has the terminal's own foreground (-1). It also fails the test where the renderer
// addresses a place beyond it or writes a cell twice in its last column (text cut off by the
// terminal would land there over what is shown).
struct FakeTerminal {
  struct Cell {
    char32_t ch = U'?';
    int fg = -1, bg = -1;
  };
  static constexpr int kMaxRows = 40, kMaxCols = 100;
  explicit FakeTerminal(int cols = 80, int rows = 25) : rows(rows), cols(cols), bottom(rows) {}
  int rows, cols;
  Cell cells[kMaxRows][kMaxCols];
  bool painted[kMaxRows][kMaxCols] = {};
  int row = 1, col = 1, fg = -1, bg = -1, top = 1, bottom;
  bool cursorVisible = true, autowrap = true;
  bool backgroundErase = true;  // false: erased cells get the terminal's own background (-1)
  int paintedCount = 0;
  // Scrolls of the whole screen by a line feed on its bottom row with no region set.
  int screenScrolls = 0;
  bool regionSet = false;
  bool atLastColumn = false;  // the last column was written and the cursor stayed on it

  int EraseBg() const { return backgroundErase ? bg : -1; }

  void Play(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        if (bytes[i + 1] == 'M') {  // reverse index
          if (row == top)
            ScrollDown();
          else if (row > 1)
            --row;
          i += 2;
          continue;
        }
        ASSERT_EQ(bytes[i + 1], '[') << "unexpected escape";
        size_t j = i + 2;
        bool priv = bytes[j] == '?';
        if (priv) ++j;
        std::vector<int> p{0};
        for (; j < bytes.size() && (isdigit(bytes[j]) || bytes[j] == ';'); ++j) {
          if (bytes[j] == ';')
            p.push_back(0);
          else
            p.back() = p.back() * 10 + (bytes[j] - '0');
        }
        ASSERT_LT(j, bytes.size());
        Control(priv, p, bytes[j]);
        i = j + 1;
        continue;
      }
      if (b == '\r' || b == '\n' || b == '\b') {
        atLastColumn = false;
        if (b == '\r') col = 1;
        if (b == '\b' && col > 1) --col;
        if (b == '\n') {
          if (row == bottom) {
            screenScrolls += !regionSet;
            ScrollUp();
          } else if (row < rows) {
            ++row;
          }
        }
        ++i;
        continue;
      }
      ASSERT_GE(b, 0x20) << "control byte " << int(b);
      int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t cp = len == 1 ? b : b & (0x7F >> len);
      for (int k = 1; k < len; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
      i += len;
      ASSERT_TRUE(col >= 1 && col <= cols && row >= 1 && row <= rows);
      ASSERT_FALSE(atLastColumn) << "written over the last column of row " << row;
      cells[row - 1][col - 1] = {cp, fg, bg};
      painted[row - 1][col - 1] = true;
      ++paintedCount;
      if (col < cols)
        ++col;
      else
        atLastColumn = true;
      ASSERT_FALSE(atLastColumn && autowrap) << "a write into the last column would wrap";
    }
  }

  void ScrollUp() {
    for (int r = top; r < bottom; ++r)
      for (int c = 0; c < cols; ++c) cells[r - 1][c] = cells[r][c];
    for (auto& cell : cells[bottom - 1]) cell = {U' ', -1, EraseBg()};
  }
  void ScrollDown() {
    for (int r = bottom; r > top; --r)
      for (int c = 0; c < cols; ++c) cells[r - 1][c] = cells[r - 2][c];
    for (auto& cell : cells[top - 1]) cell = {U' ', -1, EraseBg()};
  }

  void Control(bool priv, const std::vector<int>& p, char final) {
    atLastColumn = false;
    if (priv) {
      ASSERT_TRUE(final == 'h' || final == 'l');
      bool on = final == 'h';
      if (p[0] == 25)
        cursorVisible = on;
      else if (p[0] == 7)
        autowrap = on;
      else
        FAIL() << "mode " << p[0];
      return;
    }
    int n = p[0] == 0 ? 1 : p[0];
    switch (final) {
      case 'H':
        row = n;
        col = p.size() > 1 && p[1] > 0 ? p[1] : 1;
        ASSERT_TRUE(row <= rows && col <= cols) << "moved to " << row << "," << col;
        return;
      case 'A':
        row = std::max(1, row - n);
        return;
      case 'B':
        row = std::min(rows, row + n);
        return;
      case 'C':
        ASSERT_LE(col + n, cols) << "moved beyond the terminal";
        col = col + n;
        return;
      case 'D':
        col = std::max(1, col - n);
        return;
      case 'G':
        ASSERT_LE(n, cols) << "moved beyond the terminal";
        col = n;
        return;
      case 'J':
        ASSERT_EQ(p[0], 2);
        for (auto& r : cells)
          for (auto& cell : r) cell = {U' ', -1, EraseBg()};
        return;
      case 'K':
        ASSERT_EQ(p[0], 0);
        for (int c = col; c <= cols; ++c) cells[row - 1][c - 1] = {U' ', -1, EraseBg()};
        return;
      case 'r':
        top = p[0] == 0 ? 1 : p[0];
        bottom = p.size() > 1 ? p[1] : rows;
        ASSERT_LT(top, bottom);
        ASSERT_LE(bottom, rows);
        regionSet = top != 1 || bottom != rows || p.size() > 1;
        row = col = 1;
        return;
      case 'm':
        break;
      default:
        FAIL() << "unexpected control " << final;
    }
    for (int v : p) {
      if (v == 0)
        fg = bg = -1;
      else if (v >= 30 && v <= 37)
        fg = v - 30;
      else if (v >= 90 && v <= 97)
        fg = v - 90 + 8;
      else if (v >= 40 && v <= 47)
        bg = v - 40;
      else if (v >= 100 && v <= 107)
        bg = v - 100 + 8;
      else
        FAIL() << "SGR " << v;
    }
  }

  void ClearPainted() {
    for (auto& r : painted)
      for (auto& c : r) c = false;
    paintedCount = 0;
  }
};

// The ANSI index of each PC colour: red and blue change places, brightness stays.
constexpr int kAnsiOfPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// Whether the terminal shows the model, as far as the terminal reaches. An erased blank has the
// terminal's own foreground, which no one sees; every written cell has the model's colours. The
// cursor's place counts only while it is visible; a cursor beyond the terminal is hidden.
void ExpectShows(const FakeTerminal& t, const ScreenModel& m) {
  for (int r = 1; r <= std::min(25, t.rows); ++r)
    for (int c = 1; c <= std::min(80, t.cols); ++c) {
      const auto& cell = m.At(r, c);
      const auto& shown = t.cells[r - 1][c - 1];
      ASSERT_EQ(shown.ch, Cp437ToUnicode(cell.ch)) << r << "," << c;
      if (shown.fg != -1 || shown.ch != U' ') {
        ASSERT_EQ(shown.fg, kAnsiOfPc[cell.fg]) << r << "," << c;
      }
      ASSERT_EQ(shown.bg, kAnsiOfPc[cell.bg]) << r << "," << c;
    }
  ASSERT_EQ(t.top, 1) << "a scroll region was left set";
  ASSERT_EQ(t.bottom, t.rows);
  EXPECT_FALSE(t.autowrap);
  bool onTerminal = m.Row() <= t.rows && m.Col() <= t.cols;
  EXPECT_EQ(t.cursorVisible, m.cursorVisible && onTerminal);
  if (m.cursorVisible && onTerminal) {
    EXPECT_EQ(t.row, m.Row());
    EXPECT_EQ(t.col, m.Col());
  }
}

// A renderer and the terminal it draws on, started on the model `first`.
struct Screen {
  explicit Screen(const ScreenModel& first, bool backgroundErase = true, int cols = 80,
                  int rows = 25)
      : renderer(Glyphs::kUtf8, backgroundErase), term(cols, rows) {
    term.backgroundErase = backgroundErase;
    renderer.SetTerminalSize(cols, rows);
    Show(first);
  }
  // Renders and plays one frame; returns its bytes.
  std::string Show(const ScreenModel& m) {
    std::string out = renderer.Frame(m);
    term.Play(out);
    ExpectShows(term, m);
    return out;
  }
  TermRenderer renderer;
  FakeTerminal term;
};

void PrintAt(ScreenModel& m, int row, int col, const std::string& text, int fg = 7, int bg = 0) {
  m.fg = fg;
  m.bg = bg;
  m.Locate(row, col);
  for (char c : text) m.Put(static_cast<uint8_t>(c));
}

TEST(TermRender, ColourMapping) {
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(PcToAnsi(pc), kAnsiOfPc[pc]) << pc;
  ScreenModel next;
  Screen s(next);
  next.At(1, 1) = {'x', 1, 4};   // blue on red
  next.At(1, 3) = {'y', 14, 9};  // yellow on light blue
  next.At(1, 5) = {'z', 6, 3};   // brown on cyan
  std::string out = s.Show(next);
  EXPECT_THAT(out, HasSubstr("\x1b[34;41mx")) << out;
  EXPECT_THAT(out, HasSubstr("\x1b[93;104m")) << out;
  EXPECT_THAT(out, HasSubstr("\x1b[33;46m")) << out;
}

TEST(TermRender, FirstFrameErasesInTheCommonBackgroundAndPaintsTheRest) {
  ScreenModel m;
  m.bg = 1;
  m.Clear();
  PrintAt(m, 3, 10, "Hello", 14, 1);
  PrintAt(m, 25, 71, "bottom-end", 7, 0);  // the last cell too
  m.cursorVisible = false;
  FakeTerminal t;
  TermRenderer r;
  std::string out = r.Frame(m);
  t.Play(out);
  ExpectShows(t, m);
  EXPECT_EQ(t.paintedCount, 15) << "only the text is written; the blanks come from the erase";
  EXPECT_LT(out.size(), 80u) << out;

  // Every cell different: all of them painted, each in its own colours.
  for (int row = 1; row <= 25; ++row)
    for (int c = 1; c <= 80; ++c)
      m.At(row, c) = {static_cast<uint8_t>(row * 80 + c), static_cast<uint8_t>(c % 16),
                      static_cast<uint8_t>((row + c / 16) % 16)};
  m.Locate(25, 80);
  m.cursorVisible = true;
  r.Invalidate();  // as after a stop: the terminal's content is unknown
  t.Play(r.Frame(m));
  ExpectShows(t, m);
}

TEST(TermRender, CharactersGoOutInTheTerminalsCharacterSet) {
  struct Case {
    uint8_t byte;
    const char* utf8;
    char ascii;
  };
  const Case cases[] = {
      {'A', "A", 'A'},       {0x01, "\u263A", 'o'}, {0x10, "\u25BA", '>'}, {0x7F, "\u2302", '^'},
      {0x82, "\u00E9", 'e'}, {0xB0, "\u2591", '#'}, {0xB3, "\u2502", '|'}, {0xC4, "\u2500", '-'},
      {0xC9, "\u2554", '+'}, {0xCD, "\u2550", '='}, {0xDB, "\u2588", '#'}, {0xE1, "\u00DF", 'B'},
      {0xFE, "\u25A0", '#'},
  };
  for (const auto& c : cases) {
    ScreenModel m;
    TermRenderer utf8, ascii(Glyphs::kAscii);
    m.At(5, 5).ch = c.byte;
    EXPECT_THAT(utf8.Frame(m), HasSubstr(c.utf8)) << int(c.byte);
    std::string out = ascii.Frame(m);
    EXPECT_THAT(out, HasSubstr(std::string("H") + c.ascii)) << int(c.byte) << out;
    for (unsigned char b : out) EXPECT_LT(b, 0x80) << int(c.byte);
  }
  // Blanks stay blanks in either set.
  for (uint8_t blank : {0x00, 0x20, 0xFF}) {
    ScreenModel m;
    m.bg = 4;
    m.Clear();
    m.At(1, 1).ch = blank;
    TermRenderer ascii(Glyphs::kAscii);
    EXPECT_EQ(ascii.Frame(m).find_first_not_of("\x1b[?0123456789;lmhJH"), std::string::npos);
  }
}

TEST(TermRender, CursorAndColoursAreSentOnlyWhenTheyChange) {
  ScreenModel next;
  Screen s(next);
  EXPECT_EQ(s.Show(next), "") << "a screen the terminal shows already costs nothing";
  next.cursorVisible = false;
  EXPECT_EQ(s.Show(next), "\x1b[?25l");
  next.Locate(7, 12);
  EXPECT_EQ(s.Show(next), "") << "a hidden cursor is not moved";
  next.cursorVisible = true;
  EXPECT_EQ(s.Show(next), "\x1b[7;12H\x1b[?25h");

  // Text in the colours already in force needs no colour sequence, even a frame later.
  PrintAt(next, 3, 1, "one", 12, 0);
  std::string out = s.Show(next);
  EXPECT_THAT(out, HasSubstr("\x1b[91m")) << "only the foreground changes: " << out;
  PrintAt(next, 4, 1, "two", 12, 0);
  EXPECT_THAT(s.Show(next), Not(HasSubstr("m")));
}

TEST(TermRender, TheBlankBehindAPromptIsWritten) {
  ScreenModel m;
  Screen s(m);
  PrintAt(m, 5, 1, "Start Address (hexa):? ");
  s.term.ClearPainted();
  s.Show(m);
  EXPECT_TRUE(s.term.painted[4][22]) << "a reader of the screen finds \"? \" as printed";
  EXPECT_FALSE(s.term.painted[4][23]);
}

TEST(TermRender, OneChangedCellWritesOnlyThatCell) {
  ScreenModel shown, next;
  Screen s(shown);
  next.At(10, 40) = {'Q', 15, 1};
  next.cursorVisible = false;
  s.term.ClearPainted();
  std::string out = s.Show(next);
  EXPECT_EQ(s.term.paintedCount, 1);
  EXPECT_TRUE(s.term.painted[9][39]);
  EXPECT_LT(out.size(), 25u) << out;
}

TEST(TermRender, AClearedScreenIsOneErase) {
  ScreenModel m;
  for (int r = 1; r <= 25; ++r) PrintAt(m, r, 1, std::string(60, 'a' + r % 26), 7, 0);
  Screen s(m);
  m.bg = 1;
  m.Clear();
  PrintAt(m, 1, 1, "Title", 15, 1);
  std::string out = s.Show(m);
  EXPECT_LT(out.size(), 30u) << out;
}

TEST(TermRender, ListingsScrollOnTheTerminal) {
  // The whole screen moves up as a listing goes on past the bottom row.
  ScreenModel m;
  for (int r = 1; r <= 25; ++r) PrintAt(m, r, 1, "line " + std::to_string(r) + " of a listing");
  m.cursorVisible = false;
  Screen s(m);
  for (int k = 26; k <= 28; ++k) {
    m.NewLine();
    for (char c : "line " + std::to_string(k) + " of a listing") m.Put(static_cast<uint8_t>(c));
    s.term.ClearPainted();
    std::string out = s.Show(m);
    EXPECT_LT(out.size(), 40u) << out;
    EXPECT_EQ(s.term.paintedCount, 20) << "only the new row is written";
  }
  // Three rows at once.
  for (int k = 29; k <= 31; ++k) {
    m.NewLine();
    for (char c : "line " + std::to_string(k) + " of a listing") m.Put(static_cast<uint8_t>(c));
  }
  EXPECT_LT(s.Show(m).size(), 90u);

  // A framed viewer: rows 2 to 24 move, the frame rows stay; both directions.
  ScreenModel v;
  PrintAt(v, 1, 1, std::string(80, '='), 7, 1);
  PrintAt(v, 25, 1, std::string(80, '='), 7, 1);
  std::vector<std::string> text;
  for (int k = 0; k < 40; ++k) text.push_back("text line " + std::to_string(k));
  auto showFrom = [&](int first) {
    for (int r = 2; r <= 24; ++r) {
      PrintAt(v, r, 1, std::string(79, ' '));
      PrintAt(v, r, 1, text[first + r - 2]);
    }
  };
  showFrom(0);
  v.cursorVisible = false;
  Screen w(v);
  for (int first : {1, 3, 2, 0}) {
    showFrom(first);
    std::string out = w.Show(v);
    EXPECT_LT(out.size(), 100u) << first << ": " << out;
  }
}

// A terminal smaller than the screen shows its top-left part: what lies beyond is cut off, never
// written over the rows and columns it has, and the terminal never scrolls its rows away.
TEST(TermRender, ASmallerTerminalShowsTheScreenCutOff) {
  for (auto [cols, rows] : {std::pair{80, 24}, std::pair{70, 20}}) {
    SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
    // A framed viewer: a title row, text rows that run to the last column, a key help row 25
    // that reaches the bottom-right cell.
    ScreenModel v;
    v.bg = 1;
    v.Clear();
    PrintAt(v, 1, 4, "File: QelBas_SPI.log", 7, 1);
    auto showFrom = [&](int first) {
      for (int r = 2; r <= 24; ++r) {
        std::string text = "text line " + std::to_string(first + r) + " ";
        while (text.size() < 76) text += static_cast<char>('a' + (text.size() + first + r) % 26);
        PrintAt(v, r, 3, text, 7, 0);
      }
    };
    showFrom(0);
    PrintAt(v, 25, 4, "<Lf><Rg><Home><End>", 7, 1);
    PrintAt(v, 25, 66, "L:0001 P:001  ", 7, 1);
    v.At(25, 80).ch = '#';
    v.cursorVisible = false;
    Screen s(v, true, cols, rows);
    for (int first : {1, 2, 5, 4}) {
      showFrom(first);
      s.Show(v);
    }
    // A listing that goes on past the bottom row: the screen moves up under the cut.
    v.Locate(25, 1);
    for (int k = 0; k < 3; ++k) {
      v.NewLine();
      for (char c : "listing line " + std::to_string(k) + std::string(70, '.'))
        v.Put(static_cast<uint8_t>(c));
      s.Show(v);
    }
    // A prompt on a row the terminal lacks: its cursor is not shown on a row it has.
    v.Locate(25, 1);
    for (char c : std::string("New Address (hexa):? ")) v.Put(static_cast<uint8_t>(c));
    v.cursorVisible = true;
    s.Show(v);
    EXPECT_FALSE(s.term.cursorVisible);
    if (HasFatalFailure()) return;
  }
}

TEST(TermRender, AScreenThatStaysPutNeverScrollsASmallerTerminal) {
  // The renderer's short moves down are line feeds: near the bottom of a smaller terminal they
  // would scroll it.
  for (auto [cols, rows] : {std::pair{80, 24}, std::pair{70, 20}}) {
    ScreenModel m;
    for (int r = 1; r <= 25; ++r) PrintAt(m, r, 1, "row " + std::to_string(r));
    m.cursorVisible = false;
    Screen s(m, true, cols, rows);
    for (int r = 1; r <= 25; ++r) {
      PrintAt(m, r, 10 + r % 3, "x");
      s.Show(m);
    }
    EXPECT_EQ(s.term.screenScrolls, 0) << cols << " x " << rows;
    if (HasFatalFailure()) return;
  }
}

// Random changes of every kind, on terminals that erase in the background colour in force and
// on ones that erase in colours of their own; of the screen's size, smaller and larger.
struct RandomCase {
  bool backgroundErase;
  int cols, rows;
  friend void PrintTo(const RandomCase& c, std::ostream* os) {
    *os << c.cols << " x " << c.rows << (c.backgroundErase ? ", erases in colour" : "");
  }
};
class TermRenderRandom : public testing::TestWithParam<RandomCase> {};

TEST_P(TermRenderRandom, EveryChangeBringsTheTerminalUpToTheModel) {
  std::mt19937 rng(7);
  ScreenModel m;
  Screen s(m, GetParam().backgroundErase, GetParam().cols, GetParam().rows);
  for (int round = 0; round < 400; ++round) {
    switch (rng() % 6) {
      case 0: {  // runs of cells anywhere, the last column included
        int changes = static_cast<int>(rng() % 40);
        for (int i = 0; i < changes; ++i) {
          int r = 1 + static_cast<int>(rng() % 25), c = 1 + static_cast<int>(rng() % 80);
          int len = 1 + static_cast<int>(rng() % 8);
          for (int k = 0; k < len && c + k <= 80; ++k)
            m.At(r, c + k) = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng() % 16),
                              static_cast<uint8_t>(rng() % 16)};
        }
        break;
      }
      case 1:  // a clear in some background
        m.bg = static_cast<int>(rng() % 16);
        m.Clear();
        break;
      case 2:  // lines printed at the bottom: the model scrolls
        m.fg = static_cast<int>(rng() % 16);
        m.bg = static_cast<int>(rng() % 3);
        m.Locate(25, 1);
        for (int k = static_cast<int>(rng() % 4); k >= 0; --k) {
          m.NewLine();
          for (int c = static_cast<int>(rng() % 80); c > 0; --c)
            m.Put(static_cast<uint8_t>('a' + rng() % 26));
        }
        break;
      case 3: {  // a band of rows moves up or down
        int top = 1 + static_cast<int>(rng() % 20), bottom = top + 2 + static_cast<int>(rng() % 4);
        int n = 1 + static_cast<int>(rng() % 2);
        ScreenModel before = m;
        bool up = rng() % 2;
        for (int r = top; r <= bottom; ++r)
          for (int c = 1; c <= 80; ++c) {
            int from = up ? r + n : r - n;
            m.At(r, c) = from >= top && from <= bottom ? before.At(from, c) : Cell{};
          }
        break;
      }
      case 4:  // a line's end blanked
        PrintAt(m, 1 + static_cast<int>(rng() % 25), 1 + static_cast<int>(rng() % 80),
                std::string(80, ' ').substr(0, 1 + rng() % 79), 7, static_cast<int>(rng() % 2));
        break;
      default:
        break;
    }
    m.Locate(1 + static_cast<int>(rng() % 25), 1 + static_cast<int>(rng() % 80));
    m.cursorVisible = rng() % 2;
    s.Show(m);
    if (HasFatalFailure()) return;
  }
}
INSTANTIATE_TEST_SUITE_P(Terminals, TermRenderRandom,
                         testing::Values(RandomCase{true, 80, 25}, RandomCase{false, 80, 25},
                                         RandomCase{true, 80, 24}, RandomCase{true, 70, 20},
                                         RandomCase{false, 70, 20}, RandomCase{true, 100, 40}));
}  // namespace
