// The screen renderer, checked by playing its output on a small model of an ANSI terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/Cp437.h"
#include "platform/TermRender.h"

namespace {
using ::testing::HasSubstr;

// A terminal that understands what the renderer may send, 80 x 25 with autowrap off, and fails
// the test on anything else. Colours are kept as ANSI indices.
struct FakeTerminal {
  struct Cell {
    char32_t ch = U'?';
    int fg = -1, bg = -1;
  };
  Cell cells[25][80];
  bool painted[25][80] = {};
  int row = 1, col = 1, fg = -1, bg = -1;
  bool cursorVisible = true, autowrap = true;
  int paintedCount = 0;

  void Play(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences are expected";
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
      ASSERT_GE(b, 0x20) << "control byte " << int(b);
      int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t cp = len == 1 ? b : b & (0x7F >> len);
      for (int k = 1; k < len; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
      i += len;
      ASSERT_TRUE(col >= 1 && col <= 80 && row >= 1 && row <= 25);
      cells[row - 1][col - 1] = {cp, fg, bg};
      painted[row - 1][col - 1] = true;
      ++paintedCount;
      if (col < 80)
        ++col;
      else
        ASSERT_FALSE(autowrap) << "a write into the last column would wrap";
    }
  }

  void Control(bool priv, const std::vector<int>& p, char final) {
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
    if (final == 'H') {
      row = p[0];
      col = p.size() > 1 ? p[1] : 1;
      return;
    }
    ASSERT_EQ(final, 'm') << "unexpected control " << final;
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

void ExpectShows(const FakeTerminal& t, const ScreenModel& m) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const auto& cell = m.At(r, c);
      const auto& shown = t.cells[r - 1][c - 1];
      ASSERT_EQ(shown.ch, Cp437ToUnicode(cell.ch)) << r << "," << c;
      ASSERT_EQ(shown.fg, kAnsiOfPc[cell.fg]) << r << "," << c;
      ASSERT_EQ(shown.bg, kAnsiOfPc[cell.bg]) << r << "," << c;
    }
  EXPECT_EQ(t.row, m.Row());
  EXPECT_EQ(t.col, m.Col());
  EXPECT_EQ(t.cursorVisible, m.cursorVisible);
}

TEST(TermRender, ColourMapping) {
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(PcToAnsi(pc), kAnsiOfPc[pc]) << pc;
  ScreenModel shown, next;
  next.At(1, 1) = {'x', 1, 4};   // blue on red
  next.At(1, 3) = {'y', 14, 9};  // yellow on light blue
  next.At(1, 5) = {'z', 6, 3};   // brown on cyan
  std::string out = RenderScreen(shown, next, false);
  EXPECT_THAT(out, HasSubstr("\x1b[34;41mx"));
  EXPECT_THAT(out, HasSubstr("\x1b[93;104m"));
  EXPECT_THAT(out, HasSubstr("\x1b[33;46m"));
}

TEST(TermRender, FullPaintWritesEveryCellInItsOwnColours) {
  ScreenModel m;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      m.At(r, c) = {static_cast<uint8_t>(r * 80 + c), static_cast<uint8_t>(c % 16),
                    static_cast<uint8_t>((r + c / 16) % 16)};
  m.Locate(25, 80);
  m.cursorVisible = false;
  FakeTerminal t;
  t.Play(RenderScreen(m, m, true));  // a full paint ignores what was shown before
  EXPECT_EQ(t.paintedCount, 2000);
  ExpectShows(t, m);
}

TEST(TermRender, CharactersGoOutThroughThePcCharacterSet) {
  const std::pair<uint8_t, const char*> cases[] = {
      {'A', "A"},       {0x00, " "},      {0x01, "\u263A"}, {0x10, "\u25BA"},
      {0x7F, "\u2302"}, {0x82, "\u00E9"}, {0xB0, "\u2591"}, {0xC9, "\u2554"},
      {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, " "},
  };
  for (auto [byte, utf8] : cases) {
    ScreenModel shown, next;
    next.At(5, 5).ch = byte;
    std::string out = RenderScreen(shown, next, false);
    EXPECT_THAT(out, HasSubstr(std::string("m") + utf8)) << int(byte) << ": " << out;
  }
}

TEST(TermRender, CursorPlacementAndVisibility) {
  ScreenModel shown, next;
  EXPECT_EQ(RenderScreen(shown, next, false), "") << "nothing changed, nothing written";
  next.cursorVisible = false;
  EXPECT_EQ(RenderScreen(shown, next, false), "\x1b[?25l");
  shown = next;
  next.cursorVisible = true;
  next.Locate(7, 12);
  EXPECT_EQ(RenderScreen(shown, next, false), "\x1b[7;12H\x1b[?25h");

  // A full paint leaves the cursor at the model's place in the model's visibility.
  for (bool visible : {true, false}) {
    next.cursorVisible = visible;
    FakeTerminal t;
    t.Play(RenderScreen(shown, next, true));
    EXPECT_EQ(t.cursorVisible, visible);
    EXPECT_EQ(t.row, 7);
    EXPECT_EQ(t.col, 12);
    EXPECT_FALSE(t.autowrap);
  }
}

TEST(TermRender, OneChangedCellWritesOnlyThatCell) {
  ScreenModel shown, next;
  next.At(10, 40) = {'Q', 15, 1};
  FakeTerminal t;
  t.Play(RenderScreen(shown, shown, true));
  t.ClearPainted();
  std::string out = RenderScreen(shown, next, false);
  t.Play(out);
  EXPECT_EQ(t.paintedCount, 1);
  EXPECT_TRUE(t.painted[9][39]);
  EXPECT_LT(out.size(), 30u) << out;
  ExpectShows(t, next);
}

TEST(TermRender, DiffsBringTheTerminalUpToTheModel) {
  std::mt19937 rng(7);
  ScreenModel shown;
  FakeTerminal t;
  t.Play(RenderScreen(shown, shown, true));
  for (int round = 0; round < 200; ++round) {
    ScreenModel next = shown;
    int changes = static_cast<int>(rng() % 40);
    for (int i = 0; i < changes; ++i) {
      int r = 1 + static_cast<int>(rng() % 25), c = 1 + static_cast<int>(rng() % 80);
      // Runs along a row as well as single cells, the last column included.
      int len = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < len && c + k <= 80; ++k)
        next.At(r, c + k) = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng() % 16),
                             static_cast<uint8_t>(rng() % 16)};
    }
    next.Locate(1 + static_cast<int>(rng() % 25), 1 + static_cast<int>(rng() % 80));
    next.cursorVisible = rng() % 2;
    t.Play(RenderScreen(shown, next, false));
    ExpectShows(t, next);
    if (HasFatalFailure()) return;
    shown = next;
  }
}
}  // namespace
