// End to end: keys that arrive split, typed ahead or pasted, in QelBas_SPI_sim in a real 80 x 25
// terminal (tmux). Each case ends by driving the program to a screen it can only reach when the
// keys before were taken as what they are, then checks that nothing ran.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "FieldFolder.h"
#include "TestSupport.h"
#include "TmuxSession.h"

namespace fs = std::filesystem;

namespace {
#define SKIP_WITHOUT_TMUX() \
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed"

constexpr int kLong = 60000;  // generous: the machine is shared
constexpr const char* kMenu = "<B> Prg + Chk";
constexpr const char* kViewer = "Dump SPI FLASH";

class KeysEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TMUX();
    // A reflash long enough to type during it.
    SetUpFieldFolder(dir.Path(), QELBAS_SIM_EXE, 1 << 20);
    session = std::make_unique<TmuxSession>("./QelBas_SPI_sim /MENU", dir.Path());
    ASSERT_TRUE(session->WaitForText(kMenu, kLong)) << session->Text();
  }

  // A key typed after a paste, as a person types it: not in the same burst as the paste's end
  // mark (what arrives with the mark belongs to the paste).
  void TypeAfterPaste(std::string_view text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session->SendText(text);
  }

  // An Up arrow whose bytes arrive 100 ms apart.
  void SlowUp() {
    for (char b : std::string("\x1b[A")) {
      session->SendBytes(std::string(1, b));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Leaves the viewer and the menu; the program ends well and no command wrote or logged.
  void QuitAndCheckNothingRan(const std::string& flashBefore) {
    TmuxSession& s = *session;
    ASSERT_TRUE(s.WaitForText(kViewer, kLong)) << s.Text();
    s.SendText("q");
    ASSERT_TRUE(s.WaitForText(kMenu, kLong)) << s.Text();
    s.SendText("q");
    ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
    EXPECT_EQ(s.ExitStatus(), 0);
    for (const char* log : {"QelBas_All.log", "QelBas_Prg.log", "QelBas_Chk.log", "QelBas_Tst.txt"})
      EXPECT_FALSE(fs::exists(dir / log)) << log;
    EXPECT_TRUE(ReadFile(dir / "QelBas_Sim.flash") == flashBefore) << "the flash was changed";
  }

  TempFolder dir;
  std::unique_ptr<TmuxSession> session;
};

TEST_F(KeysEndToEnd, SlowArrowInTheMenuStartsNothing) {
  std::string flash = ReadFile(dir / "QelBas_Sim.flash");
  SlowUp();
  session->SendText("u");  // reaches the viewer only once the arrow's bytes were taken
  QuitAndCheckNothingRan(flash);
}

TEST_F(KeysEndToEnd, SlowArrowInTheViewerStartsNothing) {
  TmuxSession& s = *session;
  std::string flash = ReadFile(dir / "QelBas_Sim.flash");
  s.SendText("u");
  ASSERT_TRUE(s.WaitForText("@ 0x000000", kLong)) << s.Text();
  SlowUp();
  // The arrow moves the cursor up, or its Esc, given out before the rest came, left the viewer;
  // either way no letter of it is taken as a command.
  ASSERT_TRUE(s.WaitForEitherText("@ 0x0000F0", kMenu, kLong)) << s.Text();
  if (s.Text().find(kMenu) != std::string::npos) s.SendText("u");
  QuitAndCheckNothingRan(flash);
}

TEST_F(KeysEndToEnd, PasteIntoTheMenuStartsNothingAndFillsALineInput) {
  TmuxSession& s = *session;
  std::string flash = ReadFile(dir / "QelBas_Sim.flash");
  s.Paste("LAB148F\rP\r");
  TypeAfterPaste("u");
  ASSERT_TRUE(s.WaitForText(kViewer, kLong)) << s.Text();
  // At a line input, pasted text is typed; its line end does not answer.
  s.SendText("a");
  ASSERT_TRUE(s.WaitForText("New Address (hexa):? ", kLong)) << s.Text();
  s.Paste("12\r34");
  ASSERT_TRUE(s.WaitForText("New Address (hexa):? 1234", kLong)) << s.Text();
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("@ 0x001234", kLong)) << s.Text();
  QuitAndCheckNothingRan(flash);
}

// Keys whose bytes stall for more than a second (a Down stalled before its final byte, End in
// its ESC [ 4 ~ form stalled before the 4, an Up stalled right after its Esc) are those keys, or
// the Esc key: none of their bytes runs a command.
TEST_F(KeysEndToEnd, StalledKeysInTheMenuStartNothing) {
  TmuxSession& s = *session;
  std::string flash = ReadFile(dir / "QelBas_Sim.flash");
  for (auto [head, tail] : {std::pair{"\x1b[", "B"}, {"\x1b[", "4~"}, {"\x1b", "[A"}}) {
    s.SendBytes(head);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    s.SendBytes(tail);
  }
  s.SendText("u");
  QuitAndCheckNothingRan(flash);
}

// Alt with a command key (Esc and the letter in one write) is a key of its own, not the command.
TEST_F(KeysEndToEnd, AltWithACommandKeyStartsNothing) {
  std::string flash = ReadFile(dir / "QelBas_Sim.flash");
  session->SendKeys({"M-b", "M-4", "M-a", "M-B"});
  session->SendText("u");
  QuitAndCheckNothingRan(flash);
}

// A paste that carries the end mark and a letter after it is text to its last byte.
TEST_F(KeysEndToEnd, PasteCarryingTheEndMarkStartsNothing) {
  std::string flash = ReadFile(dir / "QelBas_Sim.flash");
  session->Paste("x\x1b[201~l");
  TypeAfterPaste("u");
  QuitAndCheckNothingRan(flash);
}

// Alt+4, Alt+B and Alt+A whose Esc and letter a link delivers 100 ms apart (the 4 MB test, a
// reflash without a question, the fast test) start nothing: the Esc has acted alone by then and
// the letter behind it is dropped, or the two are the Alt key. Esc, then a pause past the time
// a letter behind it is dropped, then a command key: the command runs.
TEST_F(KeysEndToEnd, AltKeysSplitByALinkStartNothingAndALaterKeyActs) {
  std::string flash = ReadFile(dir / "QelBas_Sim.flash");
  for (char c : std::string("4BA")) {
    session->SendBytes("\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session->SendBytes(std::string(1, c));
  }
  session->SendKeys({"Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  session->SendText("u");  // reaches the viewer only as a key of its own
  QuitAndCheckNothingRan(flash);
}

// Esc then "u" typed while the menu's reflash runs on the card's clock, further apart than the
// time a letter behind an Esc is dropped, reach the menu afterwards as the two keys typed: Esc
// does nothing there, u opens the viewer.
TEST_F(KeysEndToEnd, EscThenUTypedDuringAReflashOpensTheViewerAfterIt) {
  // The card's clock is wanted here: the emulator again, paced, once the first has left the
  // folder (one emulated card per folder).
  session->SendText("q");
  ASSERT_TRUE(session->WaitForExit(kLong)) << session->Text();
  session.reset();
  session = std::make_unique<TmuxSession>("./QelBas_SPI_sim /MENU", dir.Path(),
                                          TmuxSession::Env{{"QELBAS_SIM_PACE", "1"}});
  TmuxSession& s = *session;
  ASSERT_TRUE(s.WaitForText(kMenu, kLong)) << s.Text();
  std::string flash = ReadFile(dir / "QelBas_Sim.flash");
  s.SendText("l");
  ASSERT_TRUE(s.WaitForText("Erase sector: 000000", kLong)) << s.Text();
  s.SendKeys({"Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // two presses, not Alt+U
  s.SendText("u");
  ASSERT_TRUE(s.WaitForText(kViewer, kLong)) << s.Text();
  EXPECT_TRUE(ReadFile(dir / "QelBas_Sim.flash") != flash) << "the load did not run to its end";
  s.SendText("q");
  ASSERT_TRUE(s.WaitForText(kMenu, kLong)) << s.Text();
  s.SendText("q");
  ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 0);
}
// A failing reflash: keys typed ahead while it runs never dismiss its failure message or the
// failure notice, and a slow Down in the run's log (its Esc given out alone) leaves the notice on
// the screen.
TEST_F(KeysEndToEnd, FailureScreensWaitForAKeyPressedAfterThem) {
  session->SendText("q");  // the menu's emulator leaves the folder first
  ASSERT_TRUE(session->WaitForExit(kLong)) << session->Text();
  session.reset();
  std::filesystem::remove(dir / "QelBas_Sim.flash");  // blank: the stuck byte then fails
  session = std::make_unique<TmuxSession>(
      "./QelBas_SPI_sim /F /SURE", dir.Path(),
      TmuxSession::Env{{"QELBAS_SIM_PACE", "1"}, {"QELBAS_SIM_FAULTS", "stuck=1000"}});
  TmuxSession& s = *session;
  // Waits a while, then tells whether the program still waits with text on the screen: a key
  // that should not have been taken ends the wait at once.
  auto staysOn = [&](const char* text) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(1000 * TmuxSession::TimeoutFactor())));
    return s.Text().find(text) != std::string::npos && !s.ExitStatus().has_value();
  };
  const char* failed = "Check Flash Content Failed!";
  const char* notice = "Update Failure - Do not Reset or Switch Off Unit";
  ASSERT_TRUE(s.WaitForText("Erase sector: 000000", kLong)) << s.Text();
  s.SendText("x");
  s.SendKeys({"Escape", "Enter"});
  s.SendText("q");
  ASSERT_TRUE(s.WaitForText(failed, kLong)) << s.Text();
  EXPECT_TRUE(staysOn(failed)) << s.Text();
  s.SendText("x");
  ASSERT_TRUE(s.WaitForText("File: QelBas_SPI.log", kLong)) << s.Text();
  for (char b : std::string("\x1b[B")) {
    s.SendBytes(std::string(1, b));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The Down scrolled the log, or its Esc, given out alone, left it for the notice.
  ASSERT_TRUE(s.WaitForEitherText("L:0002", notice, kLong)) << s.Text();
  if (s.Text().find(notice) == std::string::npos) {
    s.SendKeys({"Escape"});
    ASSERT_TRUE(s.WaitForText(notice, kLong)) << s.Text();
  }
  EXPECT_TRUE(staysOn(notice)) << s.Text();
  s.SendText("x");
  ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 1);
}
}  // namespace

// The terminal's interrupt and quit keys act as SIGINT and SIGQUIT would: at the menu and at the
// reflash's confirmation the program ends with 128 + n and its result line, the flash untouched;
// during a reflash the stop is held until the flash is whole and verified.
TEST_F(KeysEndToEnd, CtrlCAndCtrlBackslashActAsTheirSignals) {
  session->SendText("q");
  ASSERT_TRUE(session->WaitForExit(kLong)) << session->Text();
  session.reset();
  const std::string flash = ReadFile(dir / "QelBas_Sim.flash");
  struct Case {
    const char* args;
    const char* waitFor;
    const char* key;
    int status;
    const char* result;
  } cases[] = {
      {"/MENU", kMenu, "C-c", 130, "QelBas_SPI /MENU: service menu, stopped by SIGINT, done, "},
      {"/MENU", kMenu, "C-\\", 131, "QelBas_SPI /MENU: service menu, stopped by SIGQUIT, done, "},
      {"/F", "[Y to continue]", "C-c", 130, "QelBas_SPI /F: reflash, stopped by SIGINT, fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + std::string(" ") + c.key);
    TmuxSession s(std::string("./QelBas_SPI_sim ") + c.args, dir.Path());
    ASSERT_TRUE(s.WaitForText(c.waitFor, kLong)) << s.Text();
    s.SendKeys({c.key});
    ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
    EXPECT_EQ(s.ExitStatus(), c.status);
    std::string written = s.Written();
    std::erase(written, '\n');
    EXPECT_NE(written.find(c.result), std::string::npos) << written;
    EXPECT_TRUE(ReadFile(dir / "QelBas_Sim.flash") == flash) << "the flash was changed";
  }
  // During a paced reflash: held, the write and its verification run to their end.
  TmuxSession s("./QelBas_SPI_sim /F /SURE", dir.Path(),
                TmuxSession::Env{{"QELBAS_SIM_PACE", "1"}});
  ASSERT_TRUE(s.WaitForText("Erase sector: 000000", kLong)) << s.Text();
  s.SendKeys({"C-c"});
  ASSERT_TRUE(s.WaitForText("SIGINT received - stopping once", kLong)) << s.Text();
  ASSERT_TRUE(s.WaitForExit(kLong * 3)) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 130);
  std::string written = s.Written();
  std::erase(written, '\n');
  EXPECT_NE(written.find("flash programmed and verified, then stopped by SIGINT, pass, "),
            std::string::npos)
      << written;
  EXPECT_FALSE(fs::exists(dir / "QelBas_SPI.incomplete"));
}

// Esc, then the digits of an address typed at once after it, at the viewer's address prompt:
// the Esc has acted (the prompt ignores it) and every digit is taken as typed.
TEST_F(KeysEndToEnd, EscThenDigitsAtAnAddressPromptLoseNoDigit) {
  TmuxSession& s = *session;
  s.SendText("u");
  ASSERT_TRUE(s.WaitForText(kViewer, kLong)) << s.Text();
  s.SendText("a");
  ASSERT_TRUE(s.WaitForText("New Address (hexa):", kLong)) << s.Text();
  s.SendKeys({"Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the Esc acts alone first
  s.SendText("1234");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("@ 0x001234 = ", kLong)) << s.Text();
  s.SendText("q");
  ASSERT_TRUE(s.WaitForText(kMenu, kLong)) << s.Text();
  s.SendText("q");
  ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
}
