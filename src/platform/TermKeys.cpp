// Key decoding: single bytes, UTF-8 characters, the CSI and SS3 sequences of the xterm family
// and the Linux console, and bracketed paste.
#include "platform/TermKeys.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <vector>

#include "console/Console.h"
#include "console/Keys.h"
#include "platform/Cp437.h"

namespace {
constexpr char kEsc = '\x1b';
// Longer than any key sequence; a run this long without an end is garbage and is dropped.
constexpr size_t kMaxSequence = 32;

using namespace Scan;

// The xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta). The PC keyboard looks at
// Alt before Ctrl before Shift, so a combination takes the form of its strongest key.
Mod ModOf(int param) {
  if (param < 2) return kPlain;
  int bits = param - 1;
  if (bits & (2 | 8)) return kAlt;
  if (bits & 4) return kCtrl;
  if (bits & 1) return kShift;
  return kPlain;
}

Mod Stronger(Mod a, Mod b) {
  return a > b ? a : b;
}

std::vector<int> Params(std::string_view s) {
  std::vector<int> p{0};
  for (char c : s) {
    if (c == ';') {
      p.push_back(0);
    } else if (c >= '0' && c <= '9') {
      if (p.back() < 100000) p.back() = p.back() * 10 + (c - '0');
    }
  }
  return p;
}

// CSI n ~ (and the rxvt finals $ ^ @, which carry Shift, Ctrl and Ctrl+Shift themselves).
std::string TildeKey(const std::vector<int>& p, char final) {
  Mod mod = ModOf(p.size() > 1 ? p[1] : 1);
  if (final == '$') mod = Stronger(mod, kShift);
  if (final == '^' || final == '@') mod = Stronger(mod, kCtrl);
  int base;
  switch (p[0]) {
    case 1:
    case 7:
      base = kHome;
      break;
    case 2:
      base = kIns;
      break;
    case 3:
      base = kDel;
      break;
    case 4:
    case 8:
      base = kEnd;
      break;
    case 5:
      base = kPgUp;
      break;
    case 6:
      base = kPgDn;
      break;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      base = kF1 + p[0] - 11;
      break;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      base = kF1 + 5 + p[0] - 17;
      break;
    case 23:
    case 24:
      base = kF1 + 10 + p[0] - 23;
      break;
    // The Linux console sends Shift+F3..F10 as the codes of F13..F20 (Shift+F1 and F2 are F11
    // and F12 there and cannot be told apart).
    case 25:
    case 26:
      base = kF1 + 2 + p[0] - 25;
      mod = Stronger(mod, kShift);
      break;
    case 28:
    case 29:
      base = kF1 + 4 + p[0] - 28;
      mod = Stronger(mod, kShift);
      break;
    case 31:
    case 32:
    case 33:
    case 34:
      base = kF1 + 6 + p[0] - 31;
      mod = Stronger(mod, kShift);
      break;
    default:
      return {};
  }
  return Key::Of(static_cast<Base>(base), mod);
}

// The keys ended by a letter, shared by CSI and SS3 forms.
std::string LetterKey(char final, Mod mod) {
  switch (final) {
    case 'A':
      return Key::Of(kUp, mod);
    case 'B':
      return Key::Of(kDown, mod);
    case 'C':
      return Key::Of(kRight, mod);
    case 'D':
      return Key::Of(kLeft, mod);
    case 'H':
      return Key::Of(kHome, mod);
    case 'F':
      return Key::Of(kEnd, mod);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return Key::Of(static_cast<Base>(kF1 + final - 'P'), mod);
    case 'Z':
      return Key::ShiftTab;
  }
  return {};
}

// The modifier of a letter-ended sequence: CSI 1;m X, or the older CSI m X / SS3 m X.
Mod LetterMod(const std::vector<int>& p) {
  if (p.size() > 1) return ModOf(p[1]);
  return ModOf(p[0]);
}

std::string CsiKey(std::string_view params, char final) {
  // Private parameter markers belong to reports (mouse, focus, ...), never to keys.
  if (!params.empty() && params[0] >= '<' && params[0] <= '?') return {};
  auto p = Params(params);
  switch (final) {
    case '~':
    case '$':
    case '^':
    case '@':
      return TildeKey(p, final);
    // rxvt: Shift with the arrows as lower-case finals.
    case 'a':
      return Key::Of(kUp, kShift);
    case 'b':
      return Key::Of(kDown, kShift);
    case 'c':
      return Key::Of(kRight, kShift);
    case 'd':
      return Key::Of(kLeft, kShift);
  }
  return LetterKey(final, LetterMod(p));
}

std::string Ss3Key(std::string_view params, char final) {
  auto p = Params(params);
  Mod mod = LetterMod(p);
  switch (final) {
    // rxvt: Ctrl with the arrows.
    case 'a':
      return Key::Of(kUp, kCtrl);
    case 'b':
      return Key::Of(kDown, kCtrl);
    case 'c':
      return Key::Of(kRight, kCtrl);
    case 'd':
      return Key::Of(kLeft, kCtrl);
    // The keypad in application mode.
    case 'M':
      return "\r";
    case 'X':
      return "=";
    case 'j':
      return "*";
    case 'k':
      return "+";
    case 'l':
      return ",";
    case 'm':
      return "-";
    case 'n':
      return ".";
    case 'o':
      return "/";
  }
  if (final >= 'p' && final <= 'y') return std::string(1, static_cast<char>('0' + final - 'p'));
  return LetterKey(final, mod);
}

struct Parsed {
  bool complete;
  size_t consumed;  // bytes of the front that are decided
  std::string key;  // empty: the bytes are dropped
};

const Parsed kWait{false, 0, {}};

bool IsParam(uint8_t c) {
  return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediate(uint8_t c) {
  return c >= 0x20 && c <= 0x2F && c != '$';
}
bool IsFinal(uint8_t c) {
  return (c >= 0x40 && c <= 0x7E) || c == '$';
}

// A control sequence that starts at s[2] (after ESC [ or ESC O).
template <typename KeyFn>
Parsed Sequence(std::string_view s, KeyFn keyOf) {
  size_t i = 2;
  while (i < s.size() && IsParam(static_cast<uint8_t>(s[i]))) ++i;
  size_t paramsEnd = i;
  while (i < s.size() && IsIntermediate(static_cast<uint8_t>(s[i]))) ++i;
  if (i == s.size()) return kWait;
  if (!IsFinal(static_cast<uint8_t>(s[i]))) return {true, i, {}};  // broken off: drop, go on
  std::string key = i == paramsEnd ? keyOf(s.substr(2, paramsEnd - 2), s[i]) : std::string{};
  return {true, i + 1, std::move(key)};
}

Parsed Utf8(std::string_view s) {
  auto lead = static_cast<uint8_t>(s[0]);
  size_t len = lead >= 0xC2 && lead <= 0xDF   ? 2
               : lead >= 0xE0 && lead <= 0xEF ? 3
               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                              : 0;
  if (len == 0) return {true, 1, {}};
  char32_t cp = lead & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if (i == s.size()) return kWait;
    auto c = static_cast<uint8_t>(s[i]);
    if ((c & 0xC0) != 0x80) return {true, i, {}};
    cp = (cp << 6) | (c & 0x3F);
  }
  int byte = cp >= 0x80 ? UnicodeToCp437(cp) : -1;
  return {true, len, byte < 0 ? std::string{} : std::string(1, static_cast<char>(byte))};
}

// What a paste holds, as the characters the keys would have typed: UTF-8 becomes the PC
// character set, control bytes stay for the line input to judge.
std::string PastedText(std::string_view raw) {
  std::string text;
  for (size_t i = 0; i < raw.size();) {
    if (static_cast<uint8_t>(raw[i]) < 0x80) {
      text += raw[i++];
      continue;
    }
    Parsed p = Utf8(raw.substr(i));
    if (!p.complete) break;
    text += p.key;
    i += p.consumed;
  }
  return text;
}

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Alt with the key that types the printable byte c. Alt+Space types a blank on the PC keyboard.
std::string AltKey(char c) {
  if (c == ' ') return " ";
  return Key::Alt(c);
}

bool IsPrintable(char c) {
  return c >= 0x20 && c <= 0x7E;
}

// The key at the front of s, which begins with a byte that is not Esc, or with Esc and "[" or
// "O" (the sequence's tail).
Parsed Parse(std::string_view s) {
  auto b = static_cast<uint8_t>(s[0]);
  if (b != kEsc) {
    if (b == 0x7F) return {true, 1, "\b"};
    if (b == 0x00) return {true, 1, Key::CtrlAt};  // as the PC keyboard has it
    if (b < 0x80) return {true, 1, std::string(1, static_cast<char>(b))};
    return Utf8(s);
  }
  if (s.size() < 3) return kWait;
  if (s[1] == '[') {
    if (s[2] == '[') {  // Linux console F1..F5
      if (s.size() < 4) return kWait;
      if (s[3] >= 'A' && s[3] <= 'E')
        return {true, 4, Key::Of(static_cast<Base>(kF1 + s[3] - 'A'), kPlain)};
      return {true, IsFinal(static_cast<uint8_t>(s[3])) ? size_t{4} : size_t{3}, {}};
    }
    return Sequence(s, CsiKey);
  }
  return Sequence(s, Ss3Key);
}
}  // namespace

int TermKeyDecoder::TakeStopSignal() {
  if (stops_.empty()) return 0;
  const int sig = stops_.front();
  stops_.pop_front();
  return sig;
}

void TermKeyDecoder::Feed(std::string_view bytes, double nowMs, std::deque<std::string>& out) {
  for (char b : bytes) FeedByte(b, nowMs, out);
}

void TermKeyDecoder::FeedByte(char b, double nowMs, std::deque<std::string>& out) {
  if (inPaste_) {
    PasteByte(b, nowMs, out);
    return;
  }
  // The terminal's interrupt and quit characters act as the signals they would have sent had the
  // screen not taken the terminal raw: a Linux user presses Ctrl+C first.
  const int byte = static_cast<uint8_t>(b);
  if (byte == interrupt_ || byte == quit_) {
    stops_.push_back(byte == interrupt_ ? SIGINT : SIGQUIT);
    return;
  }
  const double gapMs = nowMs - lastByteMs_;
  lastByteMs_ = nowMs;
  if (skipping_) {
    auto c = static_cast<uint8_t>(b);
    if (IsParam(c) || IsIntermediate(c)) return;
    skipping_ = false;
    if (IsFinal(c)) return;
    // Any other byte breaks the sequence off and is a key of its own.
  }
  if (lateEsc_) {
    lateEsc_ = false;
    if (b == '[' || b == 'O') {
      // The Esc that went out alone was this sequence's: the press was that one key, and what
      // follows is dropped with it. Its "[" came this late after the Esc.
      LearnGap(nowMs - escAtMs_);
      pending_ = std::string{kEsc, b};
      dropNext_ = true;
      return;
    }
    // The rest of an Alt key split in transit, whose Esc has already acted; at a line prompt a
    // character typed.
    if (IsPrintable(b) && nowMs - escAtMs_ < EscFollowMs() && !lineInput_) {
      droppedKey_ = true;
      return;
    }
  }
  if (pending_.empty())
    StartKey(b, nowMs, out);
  else
    ContinueKey(b, gapMs, nowMs, out);
}

void TermKeyDecoder::StartKey(char b, double nowMs, std::deque<std::string>& out) {
  pending_ = b;
  if (b == kEsc) {
    escAtMs_ = nowMs;
    return;
  }
  Parsed p = Parse(pending_);
  if (!p.complete) return;  // the first byte of a UTF-8 character
  pending_.clear();
  Emit(std::move(p.key), out);
}

void TermKeyDecoder::ContinueKey(char b, double gapMs, double nowMs, std::deque<std::string>& out) {
  if (pending_.size() == 1 && pending_[0] == kEsc) {
    if (b == '[' || b == 'O') {
      LearnGap(gapMs);
      pending_ += b;
      return;
    }
    pending_.clear();
    const double sinceEscMs = nowMs - escAtMs_;
    if (IsPrintable(b) && sinceEscMs < EscFollowMs()) {
      // Before the Esc would have acted, the two are Alt with the key; after that the Esc is
      // the key (as a reader that had looked in between would have taken it) and the byte is
      // dropped with it.
      if (sinceEscMs < escWaitMs_) {
        Emit(AltKey(b), out);
      } else if (lineInput_) {
        Emit("\x1b", out);
        StartKey(b, nowMs, out);
      } else {
        Emit("\x1b", out);
        droppedKey_ = true;
      }
      return;
    }
    // Esc, then a key of its own.
    Emit("\x1b", out);
    StartKey(b, nowMs, out);
    return;
  }
  pending_ += b;
  Parsed p = Parse(pending_);
  if (!p.complete) {
    LearnGap(gapMs);
    if (pending_.size() > kMaxSequence) {
      // Longer than any key: dropped, up to and with its final byte.
      pending_.clear();
      dropNext_ = false;
      skipping_ = true;
    }
    return;
  }
  if (p.consumed == pending_.size()) {
    LearnGap(gapMs);
    if (pending_ == kPasteStart) {
      // What follows the mark is pasted text, up to the end mark.
      pending_.clear();
      dropNext_ = false;
      inPaste_ = true;
      return;
    }
    pending_.clear();
    Emit(std::move(p.key), out);
    return;
  }
  // The byte broke the key off: what came before it is dropped, and it starts a key afresh.
  pending_.clear();
  dropNext_ = false;
  StartKey(b, nowMs, out);
}

void TermKeyDecoder::Emit(std::string key, std::deque<std::string>& out) {
  const bool drop = dropNext_;
  dropNext_ = false;
  if (!drop && !key.empty()) out.push_back(std::move(key));
}

void TermKeyDecoder::LearnGap(double gapMs) {
  escWaitMs_ = std::min(kMaxEscTimeoutMs, std::max(escWaitMs_, 2 * gapMs));
}

void TermKeyDecoder::PasteByte(char b, double nowMs, std::deque<std::string>& out) {
  if (pasteEnded_) {
    if (nowMs - pasteEndMs_ >= kBurstMs) {
      // The paste ended with its end mark; this byte is a key again.
      EndPaste(out);
      FeedByte(b, nowMs, out);
      return;
    }
    // Sent with the end mark: that mark was pasted text, and the paste goes on.
    pasteEnded_ = false;
  }
  lastByteMs_ = nowMs;
  if (paste_.size() < kMaxPaste + kPasteEnd.size()) paste_ += b;
  pasteTail_ += b;
  if (pasteTail_.size() > kPasteEnd.size()) pasteTail_.erase(0, 1);
  if (pasteTail_ == kPasteEnd) {
    pasteEnded_ = true;
    pasteEndMs_ = nowMs;
  }
}

void TermKeyDecoder::EndPaste(std::deque<std::string>& out) {
  if (paste_.ends_with(kPasteEnd)) paste_.resize(paste_.size() - kPasteEnd.size());
  std::string text = PastedText(paste_);
  if (text.size() > kMaxPaste) text.resize(kMaxPaste);
  if (!text.empty()) out.push_back(Console::PasteKey(text));
  inPaste_ = false;
  pasteEnded_ = false;
  paste_.clear();
  pasteTail_.clear();
}

void TermKeyDecoder::Idle(double nowMs, std::deque<std::string>& out) {
  if (inPaste_) {
    if (pasteEnded_ && nowMs - pasteEndMs_ >= kBurstMs) EndPaste(out);
    return;
  }
  if (pending_.size() == 1 && pending_[0] == kEsc && nowMs - escAtMs_ >= escWaitMs_) {
    pending_.clear();
    Emit("\x1b", out);
    lateEsc_ = true;
  }
}

void TermKeyDecoder::DropPending() {
  if (!pending_.empty()) dropNext_ = true;
}

double TermKeyDecoder::DeadlineMs() const {
  if (inPaste_)
    return pasteEnded_ ? pasteEndMs_ + kBurstMs : std::numeric_limits<double>::infinity();
  if (pending_.size() == 1 && pending_[0] == kEsc) return escAtMs_ + escWaitMs_;
  return std::numeric_limits<double>::infinity();
}
