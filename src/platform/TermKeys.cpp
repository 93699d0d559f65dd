// Key decoding: single bytes, UTF-8 characters, the CSI and SS3 sequences of the xterm family
// and the Linux console, and bracketed paste.
#include "platform/TermKeys.h"

#include <cstdint>
#include <vector>

#include "console/Console.h"
#include "console/Keys.h"
#include "platform/Cp437.h"

namespace {
constexpr char kEsc = '\x1b';
// Longer than any key sequence; a run this long without an end is garbage and is dropped.
constexpr size_t kMaxSequence = 32;

enum Base {
  kF1,
  kF12 = kF1 + 11,
  kHome,
  kUp,
  kPgUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPgDn,
  kIns,
  kDel
};
enum Mod { kPlain, kShift, kCtrl, kAlt };

// Extended codes of the keys without a character, in their plain, Shift, Ctrl and Alt forms.
struct Forms {
  uint8_t code[4];
};
// clang-format off
constexpr Forms kForms[] = {
    {{0x3B, 0x54, 0x5E, 0x68}}, {{0x3C, 0x55, 0x5F, 0x69}}, {{0x3D, 0x56, 0x60, 0x6A}},
    {{0x3E, 0x57, 0x61, 0x6B}}, {{0x3F, 0x58, 0x62, 0x6C}}, {{0x40, 0x59, 0x63, 0x6D}},
    {{0x41, 0x5A, 0x64, 0x6E}}, {{0x42, 0x5B, 0x65, 0x6F}}, {{0x43, 0x5C, 0x66, 0x70}},
    {{0x44, 0x5D, 0x67, 0x71}}, {{0x85, 0x87, 0x89, 0x8B}}, {{0x86, 0x88, 0x8A, 0x8C}},
    {{0x47, 0x47, 0x77, 0x97}},  // Home
    {{0x48, 0x48, 0x8D, 0x98}},  // Up
    {{0x49, 0x49, 0x84, 0x99}},  // PgUp
    {{0x4B, 0x4B, 0x73, 0x9B}},  // Left
    {{0x4D, 0x4D, 0x74, 0x9D}},  // Right
    {{0x4F, 0x4F, 0x75, 0x9F}},  // End
    {{0x50, 0x50, 0x91, 0xA0}},  // Down
    {{0x51, 0x51, 0x76, 0xA1}},  // PgDn
    {{0x52, 0x52, 0x92, 0xA2}},  // Ins
    {{0x53, 0x53, 0x93, 0xA3}},  // Del
};
// clang-format on

std::string KeyOf(Base base, Mod mod) {
  return Key::Ext(kForms[base].code[mod]);
}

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
  return KeyOf(static_cast<Base>(base), mod);
}

// The keys ended by a letter, shared by CSI and SS3 forms.
std::string LetterKey(char final, Mod mod) {
  switch (final) {
    case 'A':
      return KeyOf(kUp, mod);
    case 'B':
      return KeyOf(kDown, mod);
    case 'C':
      return KeyOf(kRight, mod);
    case 'D':
      return KeyOf(kLeft, mod);
    case 'H':
      return KeyOf(kHome, mod);
    case 'F':
      return KeyOf(kEnd, mod);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return KeyOf(static_cast<Base>(kF1 + final - 'P'), mod);
    case 'Z':
      return Key::Ext(0x0F);  // Shift+Tab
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
      return KeyOf(kUp, kShift);
    case 'b':
      return KeyOf(kDown, kShift);
    case 'c':
      return KeyOf(kRight, kShift);
    case 'd':
      return KeyOf(kLeft, kShift);
  }
  return LetterKey(final, LetterMod(p));
}

std::string Ss3Key(std::string_view params, char final) {
  auto p = Params(params);
  Mod mod = LetterMod(p);
  switch (final) {
    // rxvt: Ctrl with the arrows.
    case 'a':
      return KeyOf(kUp, kCtrl);
    case 'b':
      return KeyOf(kDown, kCtrl);
    case 'c':
      return KeyOf(kRight, kCtrl);
    case 'd':
      return KeyOf(kLeft, kCtrl);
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

Parsed Parse(std::string_view s) {
  auto b = static_cast<uint8_t>(s[0]);
  if (b != kEsc) {
    if (b == 0x7F) return {true, 1, "\b"};
    if (b == 0x00) return {true, 1, Key::Ext(0x03)};  // Ctrl+@, as the PC keyboard has it
    if (b < 0x80) return {true, 1, std::string(1, static_cast<char>(b))};
    return Utf8(s);
  }
  if (s.size() < 2) return kWait;
  auto c = static_cast<uint8_t>(s[1]);
  if (c == '[') {
    if (s.size() < 3) return kWait;
    if (s[2] == '[') {  // Linux console F1..F5
      if (s.size() < 4) return kWait;
      if (s[3] >= 'A' && s[3] <= 'E')
        return {true, 4, KeyOf(static_cast<Base>(kF1 + s[3] - 'A'), kPlain)};
      return {true, IsFinal(static_cast<uint8_t>(s[3])) ? size_t{4} : size_t{3}, {}};
    }
    return Sequence(s, CsiKey);
  }
  if (c == 'O') {
    if (s.size() < 3) return kWait;
    return Sequence(s, Ss3Key);
  }
  // Esc and then a key: two keys, the second decoded afresh.
  return {true, 1, "\x1b"};
}
}  // namespace

void TermKeyDecoder::Feed(std::string_view bytes, double nowMs, std::deque<std::string>& out) {
  for (char b : bytes) FeedByte(b, nowMs, out);
}

void TermKeyDecoder::FeedByte(char b, double nowMs, std::deque<std::string>& out) {
  if (inPaste_) {
    lastByteMs_ = nowMs;
    PasteByte(b, out);
    return;
  }
  if (lateEsc_) {
    lateEsc_ = false;
    if ((b == '[' || b == 'O') && pending_.empty() && nowMs - lateEscAtMs_ < kSequenceMs) {
      pending_.assign(1, '\x1b');
      escAtMs_ = lateEscAtMs_;
    }
  }
  if (skipping_ && nowMs - lastByteMs_ >= kSequenceMs) skipping_ = false;
  lastByteMs_ = nowMs;
  if (skipping_) {
    // The rest of an overlong sequence, up to and with its final byte.
    auto c = static_cast<uint8_t>(b);
    if (IsParam(c) || IsIntermediate(c)) return;
    skipping_ = false;
    if (IsFinal(c)) return;
  }
  if (pending_.empty() && b == kEsc) escAtMs_ = nowMs;
  pending_ += b;
  Decode(nowMs, out);
}

void TermKeyDecoder::PasteByte(char b, std::deque<std::string>& out) {
  if (paste_.size() < kMaxPaste + kPasteEnd.size()) paste_ += b;
  pasteTail_ += b;
  if (pasteTail_.size() > kPasteEnd.size()) pasteTail_.erase(0, 1);
  if (pasteTail_ == kPasteEnd) {
    if (paste_.ends_with(kPasteEnd)) paste_.resize(paste_.size() - kPasteEnd.size());
    EndPaste(out);
  }
}

void TermKeyDecoder::EndPaste(std::deque<std::string>& out) {
  std::string text = PastedText(paste_);
  if (text.size() > kMaxPaste) text.resize(kMaxPaste);
  if (!text.empty()) out.push_back(Console::PasteKey(text));
  inPaste_ = false;
  paste_.clear();
  pasteTail_.clear();
}

void TermKeyDecoder::Idle(double nowMs, std::deque<std::string>& out) {
  if (inPaste_) {
    if (nowMs - lastByteMs_ >= kSequenceMs) EndPaste(out);
    return;
  }
  if (skipping_ && nowMs - lastByteMs_ >= kSequenceMs) skipping_ = false;
  if (pending_.empty()) return;
  if (pending_.size() == 1 && pending_[0] == kEsc) {
    if (nowMs - escAtMs_ < kEscTimeoutMs) return;
    out.push_back("\x1b");
    lateEsc_ = true;
    lateEscAtMs_ = escAtMs_;
    pending_.clear();
    return;
  }
  // A sequence or a character whose end never came.
  if (nowMs - lastByteMs_ >= kSequenceMs) pending_.clear();
}

double TermKeyDecoder::DeadlineMs() const {
  if (inPaste_ || (pending_.empty() && skipping_)) return lastByteMs_ + kSequenceMs;
  if (pending_.empty()) return std::numeric_limits<double>::infinity();
  if (pending_.size() == 1 && pending_[0] == kEsc) return escAtMs_ + kEscTimeoutMs;
  return lastByteMs_ + kSequenceMs;
}

void TermKeyDecoder::Decode(double nowMs, std::deque<std::string>& out) {
  while (!pending_.empty()) {
    Parsed p = Parse(pending_);
    if (!p.complete) {
      if (pending_.size() > kMaxSequence) {
        pending_.clear();
        skipping_ = true;
      }
      return;
    }
    if (std::string_view(pending_).substr(0, p.consumed) == kPasteStart) {
      // What follows the mark is pasted text, up to the end mark.
      std::string rest = pending_.substr(p.consumed);
      pending_.clear();
      inPaste_ = true;
      for (char b : rest) FeedByte(b, nowMs, out);
      return;
    }
    if (!p.key.empty()) out.push_back(std::move(p.key));
    pending_.erase(0, p.consumed);
    // A byte left at the front arrived with the last one fed.
    if (!pending_.empty() && pending_[0] == kEsc) escAtMs_ = nowMs;
  }
}
