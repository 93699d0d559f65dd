// Key decoding from the byte sequences that real terminals (xterm family, Linux console) send.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/Keys.h"
#include "platform/TermKeys.h"

namespace {
using Keys = std::deque<std::string>;

std::string Ext(int code) {
  return Key::Ext(static_cast<unsigned char>(code));
}

Keys Decode(std::string_view bytes) {
  TermKeyDecoder d;
  Keys out;
  d.Feed(bytes, 0, out);
  EXPECT_FALSE(d.Pending()) << "left pending after a complete sequence";
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::string key;
};

TEST(TermKeys, NamedKeysFromTerminalSequences) {
  const std::vector<Case> cases = {
      // Character keys.
      {"Enter", "\r", "\r"},
      {"Tab", "\t", "\t"},
      {"Backspace (DEL)", "\x7f", "\b"},
      {"Backspace (BS)", "\b", "\b"},
      {"Ctrl+C", "\x03", "\x03"},
      {"letter", "a", "a"},
      {"Ctrl+@", std::string(1, '\0'), Ext(0x03)},
      // Cursor keys, normal and application mode, and the Home/End variants.
      {"Up", "\x1b[A", Ext(0x48)},
      {"Down", "\x1b[B", Ext(0x50)},
      {"Right", "\x1b[C", Ext(0x4D)},
      {"Left", "\x1b[D", Ext(0x4B)},
      {"Up SS3", "\x1bOA", Ext(0x48)},
      {"Down SS3", "\x1bOB", Ext(0x50)},
      {"Right SS3", "\x1bOC", Ext(0x4D)},
      {"Left SS3", "\x1bOD", Ext(0x4B)},
      {"Home CSI H", "\x1b[H", Ext(0x47)},
      {"Home SS3 H", "\x1bOH", Ext(0x47)},
      {"Home 1~", "\x1b[1~", Ext(0x47)},
      {"Home 7~", "\x1b[7~", Ext(0x47)},
      {"End CSI F", "\x1b[F", Ext(0x4F)},
      {"End SS3 F", "\x1bOF", Ext(0x4F)},
      {"End 4~", "\x1b[4~", Ext(0x4F)},
      {"End 8~", "\x1b[8~", Ext(0x4F)},
      {"Ins", "\x1b[2~", Ext(0x52)},
      {"Del", "\x1b[3~", Ext(0x53)},
      {"PgUp", "\x1b[5~", Ext(0x49)},
      {"PgDn", "\x1b[6~", Ext(0x51)},
      // Shift leaves the cursor keys as they are.
      {"Shift+Up", "\x1b[1;2A", Ext(0x48)},
      {"Shift+End", "\x1b[1;2F", Ext(0x4F)},
      {"Shift+Del", "\x1b[3;2~", Ext(0x53)},
      {"Shift+PgDn", "\x1b[6;2~", Ext(0x51)},
      // Ctrl forms.
      {"Ctrl+Left", "\x1b[1;5D", Ext(0x73)},
      {"Ctrl+Right", "\x1b[1;5C", Ext(0x74)},
      {"Ctrl+End", "\x1b[1;5F", Ext(0x75)},
      {"Ctrl+PgDn", "\x1b[6;5~", Ext(0x76)},
      {"Ctrl+Home", "\x1b[1;5H", Ext(0x77)},
      {"Ctrl+PgUp", "\x1b[5;5~", Ext(0x84)},
      {"Ctrl+Up", "\x1b[1;5A", Ext(0x8D)},
      {"Ctrl+Down", "\x1b[1;5B", Ext(0x91)},
      {"Ctrl+Ins", "\x1b[2;5~", Ext(0x92)},
      {"Ctrl+Del", "\x1b[3;5~", Ext(0x93)},
      {"Ctrl+Home 1;5~", "\x1b[1;5~", Ext(0x77)},
      // Alt forms.
      {"Alt+Home", "\x1b[1;3H", Ext(0x97)},
      {"Alt+Up", "\x1b[1;3A", Ext(0x98)},
      {"Alt+PgUp", "\x1b[5;3~", Ext(0x99)},
      {"Alt+Left", "\x1b[1;3D", Ext(0x9B)},
      {"Alt+Right", "\x1b[1;3C", Ext(0x9D)},
      {"Alt+End", "\x1b[1;3F", Ext(0x9F)},
      {"Alt+Down", "\x1b[1;3B", Ext(0xA0)},
      {"Alt+PgDn", "\x1b[6;3~", Ext(0xA1)},
      {"Alt+Ins", "\x1b[2;3~", Ext(0xA2)},
      {"Alt+Del", "\x1b[3;3~", Ext(0xA3)},
      // Combinations take the form of the strongest key: Alt, then Ctrl, then Shift.
      {"Shift+Alt+Up", "\x1b[1;4A", Ext(0x98)},
      {"Ctrl+Shift+Left", "\x1b[1;6D", Ext(0x73)},
      {"Ctrl+Alt+F1", "\x1b[1;7P", Ext(0x68)},
      {"Ctrl+Alt+Shift+Del", "\x1b[3;8~", Ext(0xA3)},
      {"Meta+Up", "\x1b[1;9A", Ext(0x98)},
      // Older modifier forms without the leading 1.
      {"Shift+F1 SS3 2P", "\x1bO2P", Ext(0x54)},
      {"Ctrl+F2 SS3 5Q", "\x1bO5Q", Ext(0x5F)},
      {"Ctrl+Up CSI 5A", "\x1b[5A", Ext(0x8D)},
      // Tab.
      {"Shift+Tab", "\x1b[Z", Ext(0x0F)},
      // The Linux console.
      {"Linux F1", "\x1b[[A", Ext(0x3B)},
      {"Linux F2", "\x1b[[B", Ext(0x3C)},
      {"Linux F3", "\x1b[[C", Ext(0x3D)},
      {"Linux F4", "\x1b[[D", Ext(0x3E)},
      {"Linux F5", "\x1b[[E", Ext(0x3F)},
      {"Linux Shift+F3", "\x1b[25~", Ext(0x56)},
      {"Linux Shift+F4", "\x1b[26~", Ext(0x57)},
      {"Linux Shift+F5", "\x1b[28~", Ext(0x58)},
      {"Linux Shift+F6", "\x1b[29~", Ext(0x59)},
      {"Linux Shift+F7", "\x1b[31~", Ext(0x5A)},
      {"Linux Shift+F8", "\x1b[32~", Ext(0x5B)},
      {"Linux Shift+F9", "\x1b[33~", Ext(0x5C)},
      {"Linux Shift+F10", "\x1b[34~", Ext(0x5D)},
      // VT220-style F1..F4 (rxvt, PuTTY).
      {"vt F1", "\x1b[11~", Ext(0x3B)},
      {"vt F4", "\x1b[14~", Ext(0x3E)},
      // rxvt's own modifier forms.
      {"rxvt Shift+Up", "\x1b[a", Ext(0x48)},
      {"rxvt Ctrl+Left", "\x1bOd", Ext(0x73)},
      {"rxvt Ctrl+Del", "\x1b[3^", Ext(0x93)},
      {"rxvt Shift+F5", "\x1b[15$", Ext(0x58)},
      // Keypad in application mode.
      {"keypad Enter", "\x1bOM", "\r"},
      {"keypad 7", "\x1bOw", "7"},
      // Alt with a letter: Esc and the letter at once.
      {"Alt+Q", "\x1bq", Ext(0x10)},
      {"Alt+P", "\x1bp", Ext(0x19)},
      {"Alt+A",
       "\x1b"
       "a",
       Ext(0x1E)},
      {"Alt+L", "\x1bl", Ext(0x26)},
      {"Alt+Z", "\x1bz", Ext(0x2C)},
      {"Alt+M", "\x1bm", Ext(0x32)},
      {"Alt+Shift+X", "\x1bX", Ext(0x2D)},
      {"Alt+1",
       "\x1b"
       "1",
       Ext(0x78)},
      {"Alt+0",
       "\x1b"
       "0",
       Ext(0x81)},
      {"Alt+Backspace", "\x1b\x7f", Ext(0x0E)},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), Keys{c.key}) << c.name;
}

// F1..F12 with every modifier, in the forms xterm sends them.
TEST(TermKeys, FunctionKeysWithModifiers) {
  const std::vector<std::string> plain = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",
                                          "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
                                          "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
  const std::vector<std::string> withMod = {"\x1b[1;%P",  "\x1b[1;%Q",  "\x1b[1;%R",  "\x1b[1;%S",
                                            "\x1b[15;%~", "\x1b[17;%~", "\x1b[18;%~", "\x1b[19;%~",
                                            "\x1b[20;%~", "\x1b[21;%~", "\x1b[23;%~", "\x1b[24;%~"};
  // Codes per key: plain, Shift, Ctrl, Alt.
  auto codes = [](int f) -> std::vector<int> {
    if (f <= 10) return {0x3A + f, 0x53 + f, 0x5D + f, 0x67 + f};
    return {0x85 + f - 11, 0x87 + f - 11, 0x89 + f - 11, 0x8B + f - 11};
  };
  const char mods[] = {'2', '5', '3'};  // Shift, Ctrl, Alt
  for (int f = 1; f <= 12; ++f) {
    auto expected = codes(f);
    EXPECT_EQ(Decode(plain[f - 1]), Keys{Ext(expected[0])}) << "F" << f;
    for (int m = 0; m < 3; ++m) {
      std::string seq = withMod[f - 1];
      seq[seq.find('%')] = mods[m];
      EXPECT_EQ(Decode(seq), Keys{Ext(expected[m + 1])}) << "F" << f << " modifier " << mods[m];
    }
  }
}

// The decoded keys meet the key table the screens compare against, after their upper-casing.
TEST(TermKeys, DecodedKeysMatchTheKeyTable) {
  FillKeyTable();
  const std::vector<std::pair<std::string, const std::string*>> cases = {
      {"\x1bOP", &Key::F[1]},
      {"\x1b[24~", &Key::F[12]},
      {"\x1b[1;2R", &Key::ShiftF[3]},
      {"\x1b[21;5~", &Key::CtrlF[10]},
      {"\x1b[1;5D", &Key::CtrlLeft},
      {"\x1b[1;5C", &Key::CtrlRight},
      {"\x1b[1;5H", &Key::CtrlHome},
      {"\x1b[1;5F", &Key::CtrlEnd},
      {"\x1b[6;5~", &Key::CtrlPgDn},
      {"\x1b[5;5~", &Key::CtrlPgUp},
      {"\x1b[1;5A", &Key::CtrlUp},
      {"\x1b[1;5B", &Key::CtrlDown},
      {"\x1b[2;5~", &Key::CtrlIns},
      {"\x1b[3;5~", &Key::CtrlDel},
      {"\x1b[Z", &Key::ShiftTab},
      {"\r", &Key::Enter},
      {"\t", &Key::Tab},
      {"\x1b[3~", &Key::Del},
  };
  for (const auto& [bytes, key] : cases) {
    auto keys = Decode(bytes);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(UpperKey(keys[0]), UpperKey(*key)) << testing::PrintToString(bytes);
  }
}

TEST(TermKeys, LoneEscIsDeliveredAfterTheTimeout) {
  TermKeyDecoder d;
  Keys out;
  d.Feed("\x1b", 1000, out);
  d.Idle(1010, out);
  EXPECT_TRUE(out.empty()) << "Esc delivered before the timeout";
  d.Idle(1000 + TermKeyDecoder::kEscTimeoutMs, out);
  EXPECT_EQ(out, Keys{"\x1b"});
  EXPECT_FALSE(d.Pending());
}

TEST(TermKeys, EscTimingSeparatesKeys) {
  struct Step {
    std::string bytes;  // "" for an Idle call
    double atMs;
  };
  struct TimingCase {
    const char* name;
    std::vector<Step> steps;
    Keys keys;
  };
  const std::vector<TimingCase> cases = {
      {"letter at once is Alt", {{"\x1b", 0}, {"q", 5}}, {Ext(0x10)}},
      {"letter later is Esc then letter", {{"\x1b", 0}, {"q", 30}}, {"\x1b", "q"}},
      {"sequence split over reads", {{"\x1b[", 0}, {"1;5", 3}, {"D", 6}}, {Ext(0x73)}},
      {"sequence cut off is dropped", {{"\x1b[1;5", 0}, {"", 40}, {"x", 41}}, {"x"}},
      {"Esc twice", {{"\x1b\x1b", 0}, {"", 30}}, {"\x1b", "\x1b"}},
      {"Esc then arrow", {{"\x1b", 0}, {"\x1b[A", 50}}, {"\x1b", Ext(0x48)}},
      {"Alt+[ alone", {{"\x1b[", 0}, {"", 30}}, {Ext(0x1A)}},
      {"Alt+O alone", {{"\x1bO", 0}, {"", 30}}, {Ext(0x18)}},
  };
  for (const auto& c : cases) {
    TermKeyDecoder d;
    Keys out;
    for (const auto& s : c.steps) {
      if (s.bytes.empty())
        d.Idle(s.atMs, out);
      else
        d.Feed(s.bytes, s.atMs, out);
    }
    EXPECT_EQ(out, c.keys) << c.name;
    EXPECT_FALSE(d.Pending()) << c.name;
  }
}

TEST(TermKeys, UnknownSequencesAreSwallowedWhole) {
  const std::vector<Case> cases = {
      {"unknown tilde code", "\x1b[99~a", "a"},
      {"unknown final", "\x1b[1;5Xa", "a"},
      {"device report", "\x1b[?1;2ca", "a"},
      {"SGR mouse report", "\x1b[<0;10;5Ma", "a"},
      {"focus in", "\x1b[Ia", "a"},
      {"bracketed paste mark", "\x1b[200~a", "a"},
      {"intermediate byte", "\x1b[1 qa", "a"},
      {"Linux console unknown", "\x1b[[Za", "a"},
      {"Ctrl+Alt+letter",
       "\x1b\x01"
       "a",
       "a"},
      {"broken by a control byte", "\x1b[12\x03", "\x03"},
      {"overlong", "\x1b[" + std::string(100, '1') + "~b", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), Keys{c.key}) << c.name;
}

TEST(TermKeys, Utf8MapsToThePcCharacterSet) {
  struct Utf8Case {
    const char* name;
    std::string bytes;
    Keys keys;
  };
  const std::vector<Utf8Case> cases = {
      {"e acute", "\xC3\xA9", {"\x82"}},
      {"u umlaut", "\xC3\xBC", {"\x81"}},
      {"pound", "\xC2\xA3", {"\x9C"}},
      {"light shade", "\xE2\x96\x91", {"\xB0"}},
      {"sharp s", "\xC3\x9F", {"\xE1"}},
      {"greek beta looks like sharp s", "\xCE\xB2", {"\xE1"}},
      {"euro has no PC byte", "\xE2\x82\xAC", {}},
      {"smiley is a control glyph, not a key", "\xE2\x98\xBA", {}},
      {"no-break space", "\xC2\xA0", {}},
      {"emoji", "\xF0\x9F\x98\x80", {}},
      {"stray continuation byte", "\xA9x", {"x"}},
      {"cut short by ASCII", "\xC3x", {"x"}},
      {"invalid lead byte", "\xFFx", {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;

  TermKeyDecoder d;
  Keys out;
  d.Feed("\xE2\x96", 0, out);
  EXPECT_TRUE(out.empty());
  d.Feed("\x88", 1, out);
  EXPECT_EQ(out, Keys{"\xDB"}) << "character split over reads";
}
}  // namespace
