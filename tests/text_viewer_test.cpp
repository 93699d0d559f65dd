// The text viewer: layout, scrolling limits, the fixed-width fields and the file loading.
#include <sstream>

#include "TestSupport.h"
#include "console/TextViewer.h"

namespace {
// Scripts keys into the test console, runs the viewer on them and checks cells of the drawn
// screen. View copies the text into the 1-based array that ViewTxtArray takes and ends the script
// with Esc, the key that closes the viewer. Numbered supplies lines whose text tells their number,
// so a check of the top or bottom row proves the scroll position. On 25 rows the text takes rows 2
// to 24 and columns 3 to 78, that is 23 lines of 76 characters, and the expected limits follow
// from these two sizes.
class ViewerTest : public ConsoleTest {
 protected:
  // Shows the lines, presses the keys, then Esc; returns the screen at the Esc.
  std::string View(const std::vector<std::string>& text, std::vector<std::string> keys) {
    // Entry 0 is never shown: line n of the text sits at index n, hence the extra element.
    std::vector<std::string> lines(kShowLogCapacity + 1);
    for (size_t i = 0; i < text.size(); ++i) lines[i + 1] = text[i];
    for (auto& k : keys) con.AddKey(k);
    con.AddKey("\x1b");
    ViewTxtArray("File: t.log", lines, static_cast<int>(text.size()));
    // A screen is kept for each key taken, so the last one is what the user saw when pressing Esc.
    return con.screensAtKeys.back();
  }
  std::vector<std::string> Numbered(int n, int width = 0) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) {
      std::string s = "line " + std::to_string(i);
      if (width) s.resize(width, 'x');
      v.push_back(s);
    }
    return v;
  }
};

// A number too wide for its field becomes all E, never a cut number: 999 still fits three digits,
// 1000 gives EEE.
TEST(IntToDecTest, FixedWidth) {
  EXPECT_EQ(IntToDec(7, 4), "0007");
  EXPECT_EQ(IntToDec(999, 3), "999");
  EXPECT_EQ(IntToDec(1000, 3), "EEE");
  EXPECT_EQ(IntToDec(10000, 4), "EEEE");
  EXPECT_EQ(IntToDec(0, 1), "0");
}

TEST_F(ViewerTest, LayoutAndColours) {
  auto lines = Numbered(5);
  // The longest line sets the H field, here 040.
  lines[2] = std::string(40, 'w');
  View(lines, {});
  EXPECT_EQ(con.Text(1, 4, 11), "File: t.log");
  EXPECT_EQ(con.Text(1, 66, 12), "V:0005 H:040");
  EXPECT_EQ(con.Text(25, 4, 56), "<Lf><Rg><Home><End> <Up><Dw><Pu><Pd><CtlPu><CtlPd> <ESC>");
  EXPECT_EQ(con.Text(25, 66, 12), "L:0001 P:001");
  EXPECT_EQ(con.Text(2, 3, 8), "line 1  ");
  EXPECT_EQ(con.At(1, 1), (Cell{' ', 7, 1}));
  EXPECT_EQ(con.At(2, 2), (Cell{' ', 7, 1}));
  EXPECT_EQ(con.At(2, 3).bg, 0);
  EXPECT_EQ(con.At(24, 78).bg, 0);
  EXPECT_EQ(con.At(24, 79).bg, 1);
  EXPECT_EQ(con.At(25, 40).bg, 1);
  // The viewer must hand back the grey on black colour, not leave its own border colour set.
  EXPECT_EQ(con.Model().fg, 7);
  EXPECT_EQ(con.Model().bg, 0);
}

// Five lines fit in 23 rows and 40 characters in 76 columns, so every scroll key must leave line
// and column at 1.
TEST_F(ViewerTest, ShortLogNeverScrolls) {
  auto lines = Numbered(5);
  lines[0] = std::string(40, 'w');
  std::string screen = View(lines, {Key::Down, Key::PgDn, Key::Ext(0x76), Key::Right, Key::End});
  EXPECT_EQ(con.Text(25, 66, 12), "L:0001 P:001");
  EXPECT_EQ(con.Text(2, 3, 40), std::string(40, 'w'));
}

TEST_F(ViewerTest, HundredLinesScrollToTheirLimits) {
  View(Numbered(100), {Key::Ext(0x76)});
  EXPECT_EQ(con.Text(25, 66, 6), "L:0078");
  EXPECT_EQ(con.Text(2, 3, 8), "line 78 ");
  EXPECT_EQ(con.Text(24, 3, 8), "line 100");

  View(Numbered(100), {Key::PgDn});
  EXPECT_EQ(con.Text(2, 3, 8), "line 24 ");
  EXPECT_EQ(con.Text(24, 3, 8), "line 46 ");
  View(Numbered(100), {Key::PgDn, Key::PgDn, Key::PgDn, Key::PgDn});
  EXPECT_EQ(con.Text(2, 3, 8), "line 78 ");
  View(Numbered(100),
       {Key::PgDn, Key::CtrlDown, Key::CtrlUp, Key::CtrlUp, Key::Up, Key::CtrlPgUp, Key::Down});
  EXPECT_EQ(con.Text(25, 66, 6), "L:0002");
}

TEST_F(ViewerTest, OnA24RowTerminalTheWindowGivesUpARowForTheKeyHelp) {
  con.shownRows = 24;
  View(Numbered(100), {});
  EXPECT_EQ(con.Text(24, 4, 56), "<Lf><Rg><Home><End> <Up><Dw><Pu><Pd><CtlPu><CtlPd> <ESC>");
  EXPECT_EQ(con.Text(24, 66, 12), "L:0001 P:001");
  EXPECT_EQ(con.Text(23, 3, 8), "line 22 ");
  EXPECT_EQ(con.At(24, 3).bg, 1) << "row 24 is the border";
  // Row 25 is not on this terminal, so nothing may be drawn there.
  EXPECT_EQ(con.Row(25), std::string(80, ' '));
  // Pages are the window's 22 rows; the last page ends on the last line.
  View(Numbered(100), {Key::PgDn});
  EXPECT_EQ(con.Text(2, 3, 8), "line 23 ");
  View(Numbered(100), {Key::Ext(0x76)});
  // With 22 text rows the last page starts at 100 - 22 + 1 = 79.
  EXPECT_EQ(con.Text(24, 66, 6), "L:0079");
  EXPECT_EQ(con.Text(23, 3, 8), "line 100");

  // The terminal grows back to 25 rows: the next key draws the full window, still ending on
  // the last line.
  con.screensAtKeys.clear();
  con.AddKeys({Key::Ext(0x76), Key::Left});
  con.AddKey("\x1b");
  std::vector<std::string> lines(kShowLogCapacity + 1);
  for (int i = 1; i <= 100; ++i) lines[i] = "line " + std::to_string(i);
  con.onChange = [&] {
    if (con.screensAtKeys.size() == 1) con.shownRows = 25;
  };
  ViewTxtArray("File: t.log", lines, 100);
  con.onChange = nullptr;
  EXPECT_EQ(con.Text(25, 66, 6), "L:0078");
  EXPECT_EQ(con.Text(24, 3, 8), "line 100");
}

// A terminal that changes its height under the viewer gets the window that fits it at once,
// with no key pressed: shrunk to 24 rows, the key help and the position move up to row 24.
TEST_F(ViewerTest, AResizeRedrawsTheWindowBeforeAnyKey) {
  std::vector<std::string> lines(kShowLogCapacity + 1);
  for (int i = 1; i <= 100; ++i) lines[i] = "line " + std::to_string(i);
  con.AddKey("\x1b", 1000);  // pressed a second after the viewer showed
  con.onAwait = [&] { con.shownRows = 24; };
  ViewTxtArray("File: t.log", lines, 100);
  con.onAwait = nullptr;
  ASSERT_EQ(con.screensAtKeys.size(), 1u);
  std::vector<std::string> rows;
  std::istringstream in(con.screensAtKeys[0]);
  // The padding lets substr work on short rows, as it throws when its start lies past the end.
  // Indexes count from 0 here: rows[23] is row 24, and offset 65 is column 66.
  for (std::string row; std::getline(in, row);) rows.push_back(row + std::string(80, ' '));
  rows.resize(25, std::string(80, ' '));
  EXPECT_EQ(rows[23].substr(3, 20), "<Lf><Rg><Home><End> ") << con.screensAtKeys[0];
  EXPECT_EQ(rows[23].substr(65, 6), "L:0001") << con.screensAtKeys[0];
  EXPECT_EQ(rows[22].substr(2, 8), "line 22 ") << con.screensAtKeys[0];
}

TEST_F(ViewerTest, LongLineScrollsSideways) {
  auto lines = Numbered(3);
  lines[1] = "";
  for (int i = 1; i <= 100; ++i) lines[1] += static_cast<char>('A' + i % 26);
  View(lines, {Key::End, Key::Right});
  // End stops at 100 - 76 + 1 = 25, where the last character stands in the last column, and Right
  // cannot go beyond it.
  EXPECT_EQ(con.Text(25, 66, 12), "L:0001 P:025");
  EXPECT_EQ(con.Text(3, 3, 76), lines[1].substr(24));
  View(lines, {Key::End, Key::Home, Key::Right, Key::Right, Key::Left});
  EXPECT_EQ(con.Text(25, 73, 5), "P:002");
  // Keys that arrive upper-cased as other codes: Shift+F3 is Ctrl+PgDn, Ctrl+F10 is Home.
  View(lines, {Key::End, Key::Ext(0x67)});
  EXPECT_EQ(con.Text(25, 73, 5), "P:001");
}

TEST_F(ViewerTest, ControlBytesShowAsBlanksAndWideFieldsAsE) {
  // The literal is split after \x01 because the c would otherwise be read as a further hexadecimal
  // digit of the escape.
  std::vector<std::string> lines = {
      "a\tb\x01"
      "c",
      std::string(1000, 'z')};
  View(lines, {});
  EXPECT_EQ(con.Text(2, 3, 5), "a b c");
  EXPECT_EQ(con.Text(1, 66, 12), "V:0002 H:EEE");
  View(lines, {Key::End});
  // 1000 - 76 + 1 = 925.
  EXPECT_EQ(con.Text(25, 66, 12), "L:0001 P:925");
  // These keys are queued ahead of View's own, so End is pressed from a column already scrolled to
  // the right.
  for (int i = 0; i < 75; ++i) con.AddKey(Key::Right);
  View(lines, {Key::End});
  EXPECT_EQ(con.Text(25, 73, 5), "P:925");
}

TEST_F(ViewerTest, ShowLogFileReadsLinesAndStopsAt10000) {
  TempFolder dir;
  std::string text = "first  \r\nsecond\rthird\n";
  WriteFile("a.log", text);
  con.AddKey("\x1b");
  ShowLogFile("A.LOG");  // found under another case
  EXPECT_EQ(con.Text(1, 4, 12), "File: A.LOG ");
  // CR LF, a lone CR and a lone LF each end a line, giving three. The width is that of "second";
  // "first" with its two blanks would have made it 7.
  EXPECT_EQ(con.Text(1, 66, 12), "V:0003 H:006");  // trailing blanks are not kept
  EXPECT_EQ(con.Text(4, 3, 5), "third");

  std::string big;
  for (int i = 1; i <= 10005; ++i) big += "l" + std::to_string(i) + "\r\n";
  WriteFile("big.log", big);
  con.AddKeys({Key::Ext(0x76), "\x1b"});
  ShowLogFile("big.log");
  // The count kept is 10000, one digit too many for the field; the lines after it are dropped.
  EXPECT_EQ(con.Text(1, 66, 6), "V:EEEE");
  EXPECT_EQ(con.Text(24, 3, 7), "l10000 ");

  // Missing and empty files show nothing.
  WriteFile("empty.log", "");
  // Clears the previous view, so that a title in row 1 could only come from the two calls below.
  // No key is scripted for them either.
  con.Cls();
  ShowLogFile("empty.log");
  ShowLogFile("missing.log");
  EXPECT_EQ(con.Row(1), std::string(80, ' '));
  EXPECT_EQ(con.PendingScript(), 0u);
}

TEST_F(ViewerTest, CountBeyondTheArrayIsRefused) {
  // Eleven entries hold ten lines, since entry 0 is not used. The message gives the title, the
  // count asked for and that limit of 10.
  std::vector<std::string> lines(11);
  con.AddKey("\r");
  ViewTxtArray("T", lines, 12);
  ASSERT_EQ(con.screensAtKeys.size(), 1u);
  EXPECT_NE(con.screensAtKeys[0].find("ViewTxtArray: Txl Array Overflow T 12 10"),
            std::string::npos);
}
}  // namespace
