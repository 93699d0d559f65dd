// Geometry and key handling of the message routines.
#include "console/Messages.h"

#include "TestSupport.h"
#include "console/ProgramEnd.h"

namespace {
class MessagesTest : public ConsoleTest {};

TEST_F(MessagesTest, ErrMsgDrawsOnRow24AndRestoresTheRow) {
  con.Color(7, 1);
  con.Locate(5, 7);
  con.AddKey("\r");
  // Observe the screen while the key is awaited: at the first poll the message is up.
  std::string seen;
  int cursorCol = 0;
  con.LinkClock([&]() -> uint64_t {
    if (seen.empty() && con.Row(24)[2] == 'P') {
      seen = con.Row(24);
      cursorCol = con.Pos();
    }
    return 0;
  });
  ErrMsg("PrgSpi_WrPg time out!");
  EXPECT_EQ(seen.substr(0, 24), "  PrgSpi_WrPg time out! ");
  EXPECT_EQ(cursorCol, 25);
  EXPECT_EQ(con.Row(24), std::string(80, ' '));
  EXPECT_EQ(con.At(24, 3), (Cell{' ', 7, 1}));
  EXPECT_EQ(con.CsrLin(), 5);
  EXPECT_EQ(con.Pos(), 7);
  EXPECT_EQ(con.Model().fg, 7);
  EXPECT_EQ(con.Model().bg, 1);
}

TEST_F(MessagesTest, MessageLineGeometry) {
  struct Case {
    int length, shown, cursor;
  } cases[] = {{0, 0, 4}, {21, 21, 25}, {75, 75, 79}, {76, 76, 80}, {80, 77, 80}};
  for (auto& c : cases) {
    con.Cls();
    con.Print("Z");  // column 80 of row 24 is never touched
    con.Locate(24, 80);
    con.Print("#");
    std::string text(c.length, 'm');
    MsgLine(kMsgShow, 24, 12, 15, text);
    EXPECT_EQ(con.At(24, 2), (Cell{' ', 15, 12})) << c.length;
    EXPECT_EQ(con.Text(24, 3, c.shown), std::string(c.shown, 'm')) << c.length;
    if (c.shown < 77) {
      EXPECT_EQ(con.At(24, 3 + c.shown), (Cell{' ', 15, 12}));
    }
    EXPECT_EQ(con.At(24, 79).bg, 12);
    EXPECT_EQ(con.Text(24, 80, 1), "#");
    EXPECT_EQ(con.Pos(), c.cursor) << c.length;
    MsgLine(kMsgRestore, 24, 12, 15, text);
    EXPECT_EQ(con.Text(24, 1, 79), std::string(79, ' '));
    EXPECT_EQ(con.Text(24, 80, 1), "#");
  }
}

TEST_F(MessagesTest, HomeAtAMessageEndsTheProgramOtherKeysDismiss) {
  for (std::string k : {"\x1b", "\r", "q"}) {
    con.AddKey(k);
    EXPECT_NO_THROW(ErrMsg("x"));
  }
  con.Color(14, 2);
  con.AddKey(Key::Ext(0x47));
  EXPECT_THROW(ErrMsg("x"), ProgramEnd);
  EXPECT_EQ(con.At(1, 1), (Cell{' ', 7, 0}));  // screen reset to 7 on 0 and cleared
}

// A message that waits for a key drops the keys typed before it appeared; a key pressed once it
// shows dismisses it.
TEST_F(MessagesTest, KeysTypedBeforeAMessageDoNotDismissIt) {
  con.AddKey("a", 5);
  con.AddKey("\r", 8);
  con.AddKey("b", 100);
  con.PauseNoKey(10);
  ErrMsg("PrgSpi_WrPg time out!");
  EXPECT_EQ(con.discarded, (std::vector<std::string>{"a", "\r"}));
  EXPECT_GE(con.NowMs(), 100);
  EXPECT_EQ(con.PendingScript(), 0u);
  // A message shown for a time drops nothing: it takes a key typed before it.
  con.AddKey("c", 150);
  con.PauseNoKey(100);
  std::string key;
  MsgBox(24, 1, 15, "info", key, 1000);
  EXPECT_EQ(key, "c");
}

TEST_F(MessagesTest, TimedMessageShowsForTheFullTimeAndTakesOneKey) {
  con.AddKey("a", 100);
  con.AddKey("b", 200);
  std::string key;
  MsgBox(24, 1, 15, "info", key, 1000);
  EXPECT_EQ(key, "a");
  EXPECT_EQ(con.SleptMs(), 1000);
  EXPECT_EQ(con.InKey(), "b");
}

TEST_F(MessagesTest, ClearLineKeepsColumn80AndWaitKeyPolls) {
  con.Locate(23, 1);
  con.Print(std::string(80, 'x'));
  con.Color(7, 4);
  ClearLine(23);
  EXPECT_EQ(con.Text(23, 1, 80), std::string(79, ' ') + "x");
  EXPECT_EQ(con.At(23, 1).bg, 4);
  EXPECT_EQ(con.CsrLin(), 23);
  EXPECT_EQ(con.Pos(), 1);

  con.AddKey(Key::F[1]);
  EXPECT_EQ(WaitKey(), Key::Ext(0x3B));
  // A key typed later is taken soon after it is typed, and the wait for it is spent in pauses,
  // not in looking for keys.
  con.sleeps.clear();
  const double start = con.NowMs();
  con.AddKey("k", start + 500);
  EXPECT_EQ(WaitKey(), "k");
  EXPECT_GE(con.NowMs(), start + 500);
  EXPECT_LT(con.NowMs(), start + 550);
  int paused = 0;
  for (int ms : con.sleeps) paused += ms;
  EXPECT_GE(paused, 450);
}

TEST_F(MessagesTest, ErrBeepIsSilentWithTheStartValues) {
  ErrBeep();
  EXPECT_EQ(con.Beeps(), 0);
  errBeep.limit = 1;
  ErrBeep();
  ErrBeep();
  EXPECT_EQ(con.Beeps(), 1);
}
}  // namespace
