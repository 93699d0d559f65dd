// Screen semantics, key rules, pauses and line input of the console.
#include "console/Console.h"

#include "TestSupport.h"
#include "console/Text.h"

namespace {
class ScreenTest : public ConsoleTest {};

TEST_F(ScreenTest, WrapsPastColumn80AndScrollsOnRow25) {
  con.Locate(1, 79);
  con.Print("abc");
  EXPECT_EQ(con.Text(1, 79, 2), "ab");
  EXPECT_EQ(con.Text(2, 1, 1), "c");
  EXPECT_EQ(con.CsrLin(), 2);
  EXPECT_EQ(con.Pos(), 2);

  // Printing into column 80 wraps the cursor at once: a full row and a line end make two rows.
  con.Locate(5, 1);
  con.Print(std::string(80, 'x'));
  EXPECT_EQ(con.CsrLin(), 6);
  EXPECT_EQ(con.Pos(), 1);
  con.PrintLn();
  EXPECT_EQ(con.CsrLin(), 7);

  // The bottom-right cell can be written without scrolling; the next byte scrolls.
  con.Locate(1, 1);
  con.Print("first");
  con.Locate(25, 80);
  con.Print("z");
  EXPECT_EQ(con.Text(1, 1, 5), "first");
  EXPECT_EQ(con.Text(25, 80, 1), "z");

  con.Locate(1, 1);
  con.Print("top");
  con.Locate(25, 1);
  con.Print("bottom");
  EXPECT_EQ(con.Text(1, 1, 3), "top");  // printing on row 25 alone does not scroll
  con.PrintLn();
  EXPECT_EQ(con.Text(24, 1, 6), "bottom");
  EXPECT_EQ(con.CsrLin(), 25);
  EXPECT_NE(con.Text(1, 1, 3), "top");
}

TEST_F(ScreenTest, ClearUsesBackgroundAndColourReturnsPreviousPair) {
  int fg = -1, bg = -1;
  con.Color(15, 4, &fg, &bg);
  EXPECT_EQ(fg, 7);
  EXPECT_EQ(bg, 0);
  con.Color(12, -1, &fg, &bg);
  EXPECT_EQ(fg, 15);
  EXPECT_EQ(bg, 4);
  con.Cls();
  EXPECT_EQ(con.At(25, 80), (Cell{' ', 12, 4}));
  EXPECT_EQ(con.CsrLin(), 1);
  EXPECT_EQ(con.Pos(), 1);
  con.Locate(3, 4, 0);
  EXPECT_FALSE(con.Model().cursorVisible);
  con.Locate(0, 9);
  EXPECT_EQ(con.CsrLin(), 3);
  EXPECT_EQ(con.Pos(), 9);
}

TEST_F(ScreenTest, UpperCasingAndTheKeyTable) {
  EXPECT_EQ(UpperKey("a"), "A");
  EXPECT_EQ(UpperKey(Key::Ext(0x76)), Key::CtrlPgDn);  // Ctrl+PgDn as delivered
  EXPECT_EQ(UpperKey(Key::Ext(0x56)), Key::CtrlPgDn);  // Shift+F3 looks the same
  EXPECT_EQ(UpperKey(Key::Ext(0x67)), Key::Home);      // Ctrl+F10 upper-cases to Home
  EXPECT_EQ(Key::F[1], Key::Ext(0x3B));
  EXPECT_EQ(Key::F[12], Key::Ext(0x86));
  EXPECT_EQ(Key::CtrlF[10], Key::Ext(0x67));
  EXPECT_EQ(UpperKey("1"), "1");
}

TEST_F(ScreenTest, FirstItemOfAnInputLine) {
  struct Case {
    const char* line;
    const char* item;
  } cases[] = {
      {"Y", "Y"},         {"  Y", "Y"},      {"\t Y", "Y"},  {"Y ", "Y "},
      {"Y,more", "Y"},    {"", ""},          {"Yes", "Yes"}, {"\"a,b\" c", "a,b"},
      {"\"open", "open"}, {"a b, c", "a b"}, {"   ", ""},
  };
  for (auto& c : cases) EXPECT_EQ(Console::FirstItem(c.line), c.item) << c.line;
}

TEST_F(ScreenTest, LineInputEchoesAndEditsAndEndsTheLine) {
  con.Locate(10, 1);
  for (std::string k : {"a", "b", "x", "\b", "c", ",", "d"}) con.AddKey(k);
  con.AddKey(Key::Ext(0x48));  // extended keys are not typed
  con.AddKey("\r");
  std::string answer = con.LineInput("Name");
  EXPECT_EQ(answer, "abc");
  EXPECT_EQ(con.Text(10, 1, 12), "Name? abc,d ");
  EXPECT_EQ(con.CsrLin(), 11);
  EXPECT_EQ(con.Pos(), 1);

  con.Type("");
  EXPECT_EQ(con.LineInput(""), "");
  EXPECT_EQ(con.Text(11, 1, 2), "? ");
}

TEST_F(ScreenTest, LineInputKeepsTabsAndTakesPastedTextAsTyped) {
  // "Y" and Tab is not "Y": the Tab stays in the answer and shows as a blank.
  con.Locate(5, 1);
  con.AddKeys({"Y", "\t", "\x1b", "\x01", "\r"});
  EXPECT_EQ(con.LineInput("Sure"), "Y\t");
  EXPECT_EQ(con.Text(5, 1, 9), "Sure? Y  ");

  // Pasted text is typed as its characters; its line ends and other control bytes do not end
  // or change the answer.
  con.Locate(6, 1);
  con.AddKeys({"a", Console::PasteKey("b\r\nc\x1b[A\td"), "\r"});
  EXPECT_EQ(con.LineInput(""), "abc[A\td");
  EXPECT_EQ(con.Text(6, 1, 11), "? abc[A d  ");

  // An answer holds at most 255 characters, pasted or typed.
  con.AddKeys({Console::PasteKey(std::string(300, 'x')), "y", "\r"});
  EXPECT_EQ(con.LineInput(""), std::string(Console::kMaxAnswer, 'x'));
}

TEST_F(ScreenTest, PastedTextOutsideALineInputIsDropped) {
  con.AddKeys({Console::PasteKey("LA18"), "q", Console::PasteKey("u")});
  EXPECT_EQ(con.InKey(), "q");
  EXPECT_FALSE(con.KeyWaiting());
  con.AddKey(Console::PasteKey("x"));
  con.Pause(2000);  // a paste does not end a pause either
  EXPECT_EQ(con.SleptMs(), 2000);
  EXPECT_EQ(con.InKey(), "");
}

TEST_F(ScreenTest, PauseRules) {
  // A long pause goes in 50 ms steps and ends at once when a key waits, which stays queued.
  con.AddKey("k", 120);
  con.Pause(2000);
  EXPECT_EQ(con.SleptMs(), 150);
  EXPECT_EQ(con.InKey(), "k");

  con.sleeps.clear();
  con.Pause(150);
  EXPECT_EQ(con.sleeps, (std::vector<int>{50, 50, 50}));

  // Below 100 ms the pause is slept whole even with a key waiting.
  con.sleeps.clear();
  con.AddKey("z");
  con.Pause(99);
  EXPECT_EQ(con.sleeps, std::vector<int>{99});
  con.PauseNoKey(1000);
  EXPECT_EQ(con.sleeps.back(), 1000);
  EXPECT_EQ(con.InKey(), "z");
  EXPECT_EQ(con.InKey(), "");
}

TEST(TextTest, HexIsCapitalsPaddedToTheWidthAndNeverCut) {
  struct Case {
    uint32_t value;
    int digits;
    const char* text;
  } cases[] = {{0xab, 2, "AB"},       {0x5, 2, "05"},
               {0x1000, 6, "001000"}, {0xFFFFFFFF, 8, "FFFFFFFF"},
               {0x1234, 2, "1234"},   {0, 6, "000000"}};
  for (const Case& c : cases) EXPECT_EQ(Hex(c.value, c.digits), c.text) << c.value;
}
}  // namespace
