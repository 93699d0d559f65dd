// Key decoding from the byte sequences that real terminals (xterm family, Linux console) send.
#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "console/Console.h"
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

// Every key sequence the decoder knows, with the key it stands for.
const std::vector<Case>& KeyTable() {
  static const std::vector<Case> cases = {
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
  };
  return cases;
}

TEST(TermKeys, NamedKeysFromTerminalSequences) {
  for (const auto& c : KeyTable()) EXPECT_EQ(Decode(c.bytes), Keys{c.key}) << c.name;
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
  const std::vector<std::pair<std::string, KeyCode>> cases = {
      {"\x1bOP", Key::F[1]},
      {"\x1b[24~", Key::F[12]},
      {"\x1b[1;2R", Key::ShiftF[3]},
      {"\x1b[21;5~", Key::CtrlF[10]},
      {"\x1b[1;5D", Key::CtrlLeft},
      {"\x1b[1;5C", Key::CtrlRight},
      {"\x1b[1;5H", Key::CtrlHome},
      {"\x1b[1;5F", Key::CtrlEnd},
      {"\x1b[6;5~", Key::CtrlPgDn},
      {"\x1b[5;5~", Key::CtrlPgUp},
      {"\x1b[1;5A", Key::CtrlUp},
      {"\x1b[1;5B", Key::CtrlDown},
      {"\x1b[2;5~", Key::CtrlIns},
      {"\x1b[3;5~", Key::CtrlDel},
      {"\x1b[Z", Key::ShiftTab},
      {"\r", Key::Enter},
      {"\t", Key::Tab},
      {"\x1b[3~", Key::Del},
  };
  for (const auto& [bytes, key] : cases) {
    auto keys = Decode(bytes);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(UpperKey(keys[0]), UpperKey(key)) << testing::PrintToString(bytes);
  }
}

// A byte stream as it reaches the program: pieces of bytes, piece i arriving gaps[i] after the
// one before. A waiting reader finds nothing new every 5 ms and at every deadline the decoder
// names (as a key wait does); a busy reader time-stamps each piece as it comes but settles
// nothing in between (as the program at work on the card does).
Keys Deliver(const std::vector<std::string>& pieces, const std::vector<double>& gaps,
             bool polling) {
  TermKeyDecoder d;
  Keys out;
  double t = 1000;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      double next = t + gaps[i];
      for (double poll = t + 5; polling && poll < next; poll += 5) {
        while (d.DeadlineMs() <= poll) d.Idle(d.DeadlineMs(), out);
        d.Idle(poll, out);
      }
      t = next;
    }
    d.Feed(pieces[i], t, out);
    if (polling) d.Idle(t, out);
  }
  // Long after the last byte.
  while (d.DeadlineMs() < t + 10000) d.Idle(d.DeadlineMs(), out);
  d.Idle(t + 10000, out);
  return out;
}

Keys Deliver(const std::vector<std::string>& pieces, double gapMs, bool polling) {
  return Deliver(pieces, std::vector<double>(pieces.size(), gapMs), polling);
}

std::vector<std::string> Bytes(std::string_view s) {
  std::vector<std::string> v;
  for (char c : s) v.emplace_back(1, c);
  return v;
}

// Gaps inside a key: none, a slow link, and stalls of seconds.
const double kGaps[] = {0, 30, 100, 500, 1500, 5000};

// However a key's bytes are split in transit, and however long they stall, they are one key and
// never more. Only an Esc that the program had to give out before the rest came (a waiting
// reader, a stall right after the Esc) is the key pressed: the rest of its sequence is dropped.
TEST(TermKeys, SplitOrStalledSequencesStayOneKey) {
  for (const auto& c : KeyTable()) {
    const std::string& s = c.bytes;
    for (double gap : kGaps) {
      for (bool polling : {false, true}) {
        // The Esc goes out alone when the reader waits longer than the lone-Esc wait after it.
        const bool escAlone =
            polling && gap >= TermKeyDecoder::kEscTimeoutMs && s.size() > 1 && s[0] == '\x1b';
        const Keys escOnly{"\x1b"};
        EXPECT_EQ(Deliver(Bytes(s), gap, polling), escAlone ? escOnly : Keys{c.key})
            << c.name << " byte by byte, gap " << gap << (polling ? " polled" : " busy");
        for (size_t cut = 1; cut < s.size(); ++cut) {
          EXPECT_EQ(Deliver({s.substr(0, cut), s.substr(cut)}, gap, polling),
                    escAlone && cut == 1 ? escOnly : Keys{c.key})
              << c.name << " stalled at " << cut << ", gap " << gap
              << (polling ? " polled" : " busy");
        }
      }
    }
  }
}

// Alt with a key sends Esc and that key's byte in one write: the PC's code of Alt with the key,
// which no letter command matches, never Esc and the letter.
TEST(TermKeys, AltWithAPrintableKeyIsOneKeyWithoutACharacter) {
  struct Row {
    std::string_view keys;
    int firstCode;
  };
  // The PC keyboard's rows and the extended codes of Alt with their keys.
  const Row rows[] = {{"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C},
                      {"1234567890", 0x78}};
  for (const Row& row : rows) {
    for (size_t k = 0; k < row.keys.size(); ++k) {
      const char c = row.keys[k];
      const Keys alt{Ext(row.firstCode + static_cast<int>(k))};
      EXPECT_EQ(Decode(std::string("\x1b") + c), alt) << "Alt+" << c;
      // With Shift (but ESC O begins a key sequence), and with the two bytes read apart but
      // arriving together.
      if (c >= 'a' && c != 'o') {
        EXPECT_EQ(Decode(std::string("\x1b") + static_cast<char>(c - 0x20)), alt)
            << "Alt+Shift+" << c;
      }
      EXPECT_EQ(Deliver({"\x1b", std::string(1, c)}, {0, 2}, true), alt) << "Alt+" << c << " split";
    }
  }
  struct Other {
    const char* name;
    std::string bytes;
    Keys keys;
  };
  const std::vector<Other> others = {
      {"Alt+-", "\x1b-", {Ext(0x82)}},
      {"Alt+=", "\x1b=", {Ext(0x83)}},
      {"Alt+Shift+4", "\x1b$", {Ext(0x7B)}},
      {"Alt+/", "\x1b/", {Ext(0x35)}},
      {"Alt+Shift+;", "\x1b:", {Ext(0x27)}},
      {"Alt+Space types a blank", "\x1b ", {" "}},
      // Esc and a key that is no printable character stay two keys.
      {"Esc Esc", "\x1b\x1b", {"\x1b", "\x1b"}},
      {"Esc Enter", "\x1b\r", {"\x1b", "\r"}},
  };
  for (const auto& c : others) EXPECT_EQ(Deliver({c.bytes}, 0, true), c.keys) << c.name;
}

// Keys typed ahead while the program is busy, each press time-stamped as it arrives, are the
// keys typed, in order, whether or not the reader waited in between (pressed further apart than
// an Esc's follow time). Read all at once, the
// presses can no longer be told apart: an Esc with a letter behind it is then Alt with the
// letter, which runs nothing.
TEST(TermKeys, TypedAheadKeysKeepTheirOrder) {
  const std::vector<std::string> presses = {
      "a",  "\x1b", "u", "\x1b[A",   "\x1b",     "\x1b", "\x1bOP", "7",   "\x1b[1;5D",
      "\x1b", "q",  "\x1b", "\x7f", "\xC3\xA9", "\x1b[6;5~", "\r"};
  const Keys want = {"a",       "\x1b", "u", Ext(0x48), "\x1b", "\x1b", Ext(0x3B), "7",
                     Ext(0x73), "\x1b", "q", "\x1b",    "\b",   "\x82", Ext(0x76), "\r"};
  for (double gap : {600.0, 1500.0}) {
    EXPECT_EQ(Deliver(presses, gap, false), want) << "busy, " << gap << " ms apart";
    EXPECT_EQ(Deliver(presses, gap, true), want) << "polled, " << gap << " ms apart";
  }
  std::string all;
  for (const auto& p : presses) all += p;
  const Keys together = {"a",    Ext(0x16), Ext(0x48), "\x1b", "\x1b", Ext(0x3B), "7", Ext(0x73),
                         Ext(0x10), "\x1b",  "\b",      "\x82", Ext(0x76), "\r"};
  EXPECT_EQ(Deliver({all}, 0, true), together);
}

struct Step {
  std::string bytes;  // "" for an Idle call
  double atMs;
};

// Plays bytes and idle moments in order; settled, it ends long after the last.
Keys Play(TermKeyDecoder& d, const std::vector<Step>& steps, bool settle = true) {
  Keys out;
  double t = 0;
  for (const auto& s : steps) {
    t = s.atMs;
    if (s.bytes.empty())
      d.Idle(t, out);
    else
      d.Feed(s.bytes, t, out);
  }
  if (!settle) return out;
  while (d.DeadlineMs() < t + 10000) d.Idle(d.DeadlineMs(), out);
  d.Idle(t + 10000, out);
  return out;
}

// A printable byte right behind an Esc may be the rest of an Alt key that a link split: within
// the Esc's follow time it never acts as the key of its own (a letter command), whether the reader
// waited in between or was busy. Before the Esc has acted the two are Alt with the key; after, the
// Esc alone. Only a key pressed later than the follow time is a key of its own again. The lone-Esc
// wait learnt from a link that splits keys moves the line between Alt and Esc, never the key's.
TEST(TermKeys, PrintableBytesCloseBehindAnEscAreNeverKeysOfTheirOwn) {
  struct Link {
    const char* name;
    std::vector<Step> learn;  // what the link showed before
    double waitMs;
  };
  const std::vector<Link> links = {
      {"fresh", {}, TermKeyDecoder::kEscTimeoutMs},
      {"an arrow split by 100 ms", {{"\x1b[", 0}, {"A", 100}}, 200},
      {"a stall of seconds", {{"\x1b[", 0}, {"B", 5000}}, TermKeyDecoder::kMaxEscTimeoutMs},
  };
  // Alt+B, Alt+4, Alt+A and Alt+U: the codes of those keys with Alt.
  const std::vector<std::pair<char, int>> letters = {{'b', 0x30}, {'4', 0x7B}, {'A', 0x1E},
                                                     {'u', 0x16}};
  for (const Link& link : links) {
    for (double gap : {8.0, 30.0, 100.0, 300.0, 450.0, 600.0, 1500.0}) {
      for (auto [c, altCode] : letters) {
        for (bool polling : {false, true}) {
          TermKeyDecoder d;
          Play(d, link.learn);
          ASSERT_EQ(d.EscTimeoutMs(), link.waitMs) << link.name;
          const double t = 100000;
          std::vector<Step> steps = {{"\x1b", t}};
          if (polling) steps.push_back({"", t + gap});  // the reader looked just before
          steps.push_back({std::string(1, c), t + gap});
          const Keys want = gap >= TermKeyDecoder::kEscFollowMs ? Keys{"\x1b", std::string(1, c)}
                            : gap < link.waitMs                 ? Keys{Ext(altCode)}
                                                                : Keys{"\x1b"};
          EXPECT_EQ(Play(d, steps), want) << link.name << ": Esc, " << gap << " ms, " << c
                                          << (polling ? " polled" : " busy");
        }
      }
    }
  }
  // Only the byte right behind the Esc: Esc Enter, or the rest of a sequence, ends its follow time.
  const std::vector<std::pair<std::vector<Step>, Keys>> others = {
      {{{"\x1b", 0}, {"", 30}, {"\r", 40}, {"u", 50}}, {"\x1b", "\r", "u"}},
      {{{"\x1b", 0}, {"", 30}, {"[A", 60}, {"u", 80}}, {"\x1b", "u"}},
      {{{"\x1b", 0}, {"", 30}, {"\x1b", 60}, {"", 90}, {"u", 120}}, {"\x1b", "\x1b"}},
  };
  for (const auto& [steps, keys] : others) {
    TermKeyDecoder d;
    EXPECT_EQ(Play(d, steps), keys) << testing::PrintToString(keys);
  }
}

TEST(TermKeys, TimingCases) {
  struct TimingCase {
    const char* name;
    std::vector<Step> steps;
    Keys keys;
    bool pending = false;  // still waiting for the rest of a key at the end
  };
  const std::string overlong = "\x1b[" + std::string(40, '1');
  const std::vector<TimingCase> cases = {
      {"Esc then letter 10 ms later is Alt", {{"\x1b", 0}, {"q", 10}}, {Ext(0x10)}},
      {"Esc then letter after the wait", {{"\x1b", 0}, {"", 30}, {"q", 30}}, {"\x1b"}},
      {"Esc then letter after its follow time",
       {{"\x1b", 0}, {"", 30}, {"q", 530}},
       {"\x1b", "q"}},
      {"Esc and letter 2 ms apart are Alt", {{"\x1b", 0}, {"q", 2}}, {Ext(0x10)}},
      {"slow sequence",
       {{"\x1b[", 0}, {"", 900}, {"1;5", 950}, {"", 1900}, {"D", 1940}},
       {Ext(0x73)}},
      {"sequence stalled 5 s before its final byte",
       {{"\x1b[", 0}, {"", 5000}, {"B", 5000}},
       {Ext(0x50)}},
      {"a letter after a stalled sequence is its final byte",
       {{"\x1b[1;5", 0}, {"", 10000}, {"x", 10001}},
       {}},
      {"Esc [ waits for its final byte", {{"\x1b[", 0}, {"", 60000}}, {}, true},
      {"a control byte breaks a sequence off", {{"\x1b[1", 0}, {"\r", 5000}}, {"\r"}},
      {"overlong sequence dropped to its final byte however slow",
       {{overlong, 0}, {"", 5000}, {"2;", 6000}, {"", 9000}, {"~b", 9000}},
       {"b"}},
      {"Esc twice", {{"\x1b\x1b", 0}, {"", 30}}, {"\x1b", "\x1b"}},
      {"Esc then arrow", {{"\x1b", 0}, {"", 50}, {"\x1b[A", 50}}, {"\x1b", Ext(0x48)}},
      {"arrow whose Esc went out alone is the Esc key",
       {{"\x1b", 0}, {"", 25}, {"[", 100}, {"A", 200}, {"u", 300}},
       {"\x1b", "u"}},
      {"the same, its tail a second later",
       {{"\x1b", 0}, {"", 25}, {"[B", 1500}, {"u", 1600}},
       {"\x1b", "u"}},
      {"End stalled inside its number",
       {{"\x1b[4", 0}, {"", 1500}, {"~", 1500}, {"4", 1600}},
       {Ext(0x4F), "4"}},
      {"a paste whose mark came after its Esc went out stays text",
       {{"\x1b", 0}, {"", 25}, {"[200~L\r", 100}, {"\x1b[201~", 100}, {"u", 200}},
       {"\x1b", Console::PasteKey("L\r"), "u"}},
      {"character split over time", {{"\xC3", 0}, {"", 5000}, {"\xA9", 5000}}, {"\x82"}},
  };
  for (const auto& c : cases) {
    TermKeyDecoder d;
    EXPECT_EQ(Play(d, c.steps), c.keys) << c.name;
    EXPECT_EQ(d.Pending(), c.pending) << c.name;
  }
}

TEST(TermKeys, LoneEscAndItsDeadline) {
  TermKeyDecoder d;
  Keys out;
  EXPECT_EQ(d.DeadlineMs(), std::numeric_limits<double>::infinity());
  d.Feed("\x1b", 1000, out);
  EXPECT_EQ(d.DeadlineMs(), 1000 + TermKeyDecoder::kEscTimeoutMs);
  d.Idle(1010, out);
  EXPECT_TRUE(out.empty()) << "Esc delivered before the timeout";
  d.Idle(d.DeadlineMs(), out);
  EXPECT_EQ(out, Keys{"\x1b"});
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(d.DeadlineMs(), std::numeric_limits<double>::infinity());

  // The time counts from the Esc's arrival, not from the last read: an Esc read at 2000 that a
  // later read finds alone is the Esc key at once.
  out.clear();
  d.Feed("\x1b", 2000, out);
  d.Idle(2000, out);
  d.Idle(2040, out);
  EXPECT_EQ(out, Keys{"\x1b"});
}

// On a link that delivers keys whole the lone-Esc wait stays short; once a key's bytes came
// split, it waits twice the largest gap seen (up to its bound) for the rest of the run.
TEST(TermKeys, LoneEscWaitLearnsTheLink) {
  struct LinkCase {
    const char* name;
    std::vector<Step> steps;
    double waitMs;
  };
  const std::vector<LinkCase> cases = {
      {"keys whole", {{"\x1b[A", 0}, {"\x1bOP", 100}, {"\xC3\xA9", 200}}, 25},
      {"Esc and a letter typed apart", {{"\x1b", 0}, {"", 25}, {"q", 300}}, 25},
      {"an arrow split 40 ms after its Esc", {{"\x1b", 0}, {"[A", 40}}, 80},
      {"an arrow split before its final byte", {{"\x1b[", 0}, {"A", 60}}, 120},
      {"the largest gap counts", {{"\x1b[", 0}, {"A", 60}, {"\x1b[", 100}, {"B", 130}}, 120},
      {"a character split", {{"\xC3", 0}, {"\xA9", 70}}, 140},
      {"an Esc given out before its [", {{"\x1b", 0}, {"", 25}, {"[A", 200}}, 400},
      {"a stall of seconds", {{"\x1b[", 0}, {"B", 5000}}, TermKeyDecoder::kMaxEscTimeoutMs},
  };
  for (const auto& c : cases) {
    TermKeyDecoder d;
    Play(d, c.steps);
    EXPECT_EQ(d.EscTimeoutMs(), c.waitMs) << c.name;
    // A lone Esc now waits that long, and an arrow split by less than the wait stays an arrow.
    Keys out;
    d.Feed("\x1b", 100000, out);
    EXPECT_EQ(d.DeadlineMs(), 100000 + c.waitMs) << c.name;
    d.Idle(100000 + c.waitMs - 1, out);
    d.Feed("[A", 100000 + c.waitMs - 1, out);
    EXPECT_EQ(out, Keys{Ext(0x48)}) << c.name;
  }
}

// A failure screen drops the keys typed before it: the key whose bytes are under way too, and
// the rest of a sequence whose Esc then goes out alone. Keys pressed afterwards count.
TEST(TermKeys, DroppedPendingKeyNeverArrives) {
  struct DropCase {
    const char* name;
    std::vector<Step> before, after;
    Keys keys;
  };
  const std::vector<DropCase> cases = {
      {"nothing under way", {{"x", 0}}, {{"u", 100}}, {"x", "u"}},
      {"a sequence under way", {{"\x1b[", 0}}, {{"", 2000}, {"B", 2000}, {"u", 2100}}, {"u"}},
      {"an Esc whose [ comes late",
       {{"\x1b", 0}},
       {{"", 30}, {"[B", 500}, {"u", 600}},
       {"u"}},
      {"an Esc and an Alt letter", {{"\x1b", 0}}, {{"b", 1}, {"u", 100}}, {"u"}},
      {"an Esc, then a letter close behind it", {{"\x1b", 0}}, {{"u", 100}}, {}},
      {"an Esc, then a letter pressed later", {{"\x1b", 0}}, {{"u", 600}}, {"u"}},
      {"a character under way", {{"\xC3", 0}}, {{"\xA9", 100}, {"u", 200}}, {"u"}},
  };
  for (const auto& c : cases) {
    TermKeyDecoder d;
    Keys out = Play(d, c.before, false);
    d.DropPending();
    for (auto& k : Play(d, c.after)) out.push_back(k);
    EXPECT_EQ(out, c.keys) << c.name;
  }
}

TEST(TermKeys, PastedTextIsOnePasteKey) {
  const std::string bigText(10000, 'A');
  const std::vector<Case> cases = {
      {"text with line ends", "\x1b[200~Y\r\nab\tc\x1b[201~", Console::PasteKey("Y\r\nab\tc")},
      {"sequences inside are text", "\x1b[200~\x1b[A\x1bu\x1b[201~",
       Console::PasteKey("\x1b[A\x1bu")},
      {"UTF-8 in the PC character set", "\x1b[200~\xC3\xA9\xE2\x82\xAC!\x1b[201~",
       Console::PasteKey("\x82!")},
      {"long paste is cut", "\x1b[200~" + bigText + "\x1b[201~",
       Console::PasteKey(std::string(TermKeyDecoder::kMaxPaste, 'A'))},
      // A paste that carries the end mark: the terminal sends all of it in one go, so what comes
      // with the mark is still pasted, and only the last mark ends the paste.
      {"an end mark inside", "\x1b[200~x\x1b[201~l\x1b[201~",
       Console::PasteKey("x\x1b[201~l")},
  };
  for (const auto& c : cases) {
    // Keys typed before and after the paste stay keys.
    EXPECT_EQ(Deliver({"q", c.bytes, "u"}, 100, true), (Keys{"q", c.key, "u"})) << c.name;
    EXPECT_EQ(Deliver({"q", c.bytes, "u"}, 100, false), (Keys{"q", c.key, "u"})) << c.name;
  }
  // Split anywhere, with long stalls: the paste's bytes stay text until its end mark.
  const std::string paste = "\x1b[200~Y\r4\x1b[201~";
  for (size_t cut = 2; cut < paste.size(); ++cut) {
    for (double gap : {10.0, 1500.0, 5000.0}) {
      EXPECT_EQ(Deliver({paste.substr(0, cut), paste.substr(cut), "u"}, gap, true),
                (Keys{Console::PasteKey("Y\r4"), "u"}))
          << "stalled at " << cut << ", gap " << gap;
    }
  }
  const std::vector<Case> empty = {{"empty paste", "\x1b[200~\x1b[201~", ""},
                                   {"a stray end mark", "\x1b[201~", ""}};
  for (const auto& c : empty) EXPECT_EQ(Deliver({c.bytes, "x"}, 100, true), Keys{"x"}) << c.name;
}

TEST(TermKeys, UnknownSequencesAreSwallowedWhole) {
  const std::vector<Case> cases = {
      {"unknown tilde code", "\x1b[99~a", "a"},
      {"unknown final", "\x1b[1;5Xa", "a"},
      {"device report", "\x1b[?1;2ca", "a"},
      {"SGR mouse report", "\x1b[<0;10;5Ma", "a"},
      {"focus in", "\x1b[Ia", "a"},
      {"bracketed paste end mark", "\x1b[201~a", "a"},
      {"intermediate byte", "\x1b[1 qa", "a"},
      {"Linux console unknown", "\x1b[[Za", "a"},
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

// The terminal's interrupt and quit characters are stops, not keys; inside a paste they are
// text; without them set (-1) they are keys as before.
TEST(TermKeys, InterruptAndQuitCharactersAreStopsOutsideAPaste) {
  TermKeyDecoder d;
  d.SetStopBytes(0x03, 0x1C);
  std::deque<std::string> out;
  d.Feed(
      "a\x03"
      "b\x1c",
      0, out);
  EXPECT_EQ(out, (std::deque<std::string>{"a", "b"}));
  EXPECT_EQ(d.TakeStopSignal(), SIGINT);
  EXPECT_EQ(d.TakeStopSignal(), SIGQUIT);
  EXPECT_EQ(d.TakeStopSignal(), 0);
  out.clear();
  d.Feed("\x1b[200~x\x03y\x1b[201~", 10, out);
  d.Idle(100, out);
  EXPECT_EQ(d.TakeStopSignal(), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("x\x03y"), std::string::npos);
  TermKeyDecoder plain;
  out.clear();
  plain.Feed("\x03", 0, out);
  EXPECT_EQ(out, std::deque<std::string>{"\x03"});
  EXPECT_EQ(plain.TakeStopSignal(), 0);
}

// A printable byte behind an Esc that has already acted: taken as typed at a line prompt,
// dropped with the bell's note where a key is a command. Arriving with the Esc, it is Alt with
// that key in both.
TEST(TermKeys, TheEscRuleDropsNoCharacterAtALinePrompt) {
  for (bool line : {true, false}) {
    SCOPED_TRACE(line ? "line prompt" : "command keys");
    for (bool idleBetween : {true, false}) {
      TermKeyDecoder d;
      d.SetLineInput(line);
      std::deque<std::string> out;
      d.Feed("\x1b", 0, out);
      if (idleBetween) d.Idle(100, out);  // the Esc went out alone before the digit came
      d.Feed("1", 200, out);
      d.Idle(1000, out);
      EXPECT_EQ(out,
                line ? (std::deque<std::string>{"\x1b", "1"}) : (std::deque<std::string>{"\x1b"}));
      EXPECT_EQ(d.TakeDroppedKey(), !line);
      EXPECT_FALSE(d.TakeDroppedKey());
    }
    TermKeyDecoder d;
    d.SetLineInput(line);
    std::deque<std::string> out;
    d.Feed(
        "\x1b"
        "1",
        0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0], "1");
    EXPECT_NE(out[0], "\x1b");
    EXPECT_FALSE(d.TakeDroppedKey());
  }
}
