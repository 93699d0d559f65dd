// Key codes: "" for no key, one byte for a character key, or 0xFF followed by the PC keyboard's
// extended scan code. The PC keyboard's extended scan codes are written here once, in the scan
// table below; the named keys that screens compare against and the terminal key decoder are both
// built from it. Letter-command screens upper-case a key before comparing it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Upper-cases one byte of a key code: a..z become their capitals, nothing else changes.
constexpr char UpperKeyByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

// A key code known when the program is built. It compares equal with the key strings the console
// returns and turns into one wherever a string is wanted.
class KeyCode {
 public:
  constexpr KeyCode() = default;
  constexpr explicit KeyCode(char c) : bytes_{c, 0}, size_(1) {}
  // The extended key with this scan code.
  static constexpr KeyCode Ext(uint8_t scan) {
    KeyCode k;
    k.bytes_[0] = '\xFF';
    k.bytes_[1] = static_cast<char>(scan);
    k.size_ = 2;
    return k;
  }

  constexpr std::string_view View() const { return {bytes_, size_}; }
  operator std::string() const { return std::string(View()); }
  // The code as a letter-command screen sees it after upper-casing (UpperKey).
  constexpr KeyCode Upper() const {
    KeyCode k = *this;
    for (char& c : k.bytes_) c = UpperKeyByte(c);
    return k;
  }

  friend constexpr bool operator==(const KeyCode& a, const KeyCode& b) {
    return a.View() == b.View();
  }
  friend constexpr bool operator==(const KeyCode& a, std::string_view b) { return a.View() == b; }

 private:
  char bytes_[2] = {0, 0};
  size_t size_ = 0;
};

// The PC keyboard's extended scan codes.
namespace Scan {
// The keys without a character that have a plain, a Shift, a Ctrl and an Alt form.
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

struct Forms {
  uint8_t code[4];  // by Mod
};
// By Base. Shift does not change the keys of the cursor block.
// clang-format off
inline constexpr Forms kForms[] = {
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

inline constexpr uint8_t kShiftTab = 0x0F;
inline constexpr uint8_t kCtrlAt = 0x03;  // Ctrl+@, the byte 0 of a terminal

// Alt with the key that types a printable byte, on a US layout (a shifted character is Alt with
// its key).
inline constexpr std::string_view kAltLetters = "\x1E\x30\x2E\x20\x12\x21\x22\x23\x17\x24\x25"
                                                "\x26\x32\x31\x18\x19\x10\x13\x1F\x14\x16\x2F"
                                                "\x11\x2D\x15\x2C";                   // a..z
inline constexpr std::string_view kAltDigits = "\x81\x78\x79\x7A\x7B\x7C\x7D\x7E\x7F\x80";  // 0..9
inline constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";                     // 0..9
struct AltSymbol {
  char plain, shifted;
  uint8_t code;
};
inline constexpr AltSymbol kAltSymbols[] = {
    {'-', '_', 0x82}, {'=', '+', 0x83}, {'[', '{', 0x1A},  {']', '}', 0x1B},
    {';', ':', 0x27}, {'\'', '"', 0x28}, {'`', '~', 0x29}, {'\\', '|', 0x2B},
    {',', '<', 0x33}, {'.', '>', 0x34}, {'/', '?', 0x35},
};
}  // namespace Scan

namespace Key {
constexpr KeyCode Ext(uint8_t scan) {
  return KeyCode::Ext(scan);
}

// The key of a base in one of its forms.
constexpr KeyCode Of(Scan::Base base, Scan::Mod mod) {
  return Ext(Scan::kForms[base].code[mod]);
}

// Alt with the key that types the printable byte c; no key for a byte no key types so.
constexpr KeyCode Alt(char c) {
  using namespace Scan;
  auto code = [](char scan) { return Ext(static_cast<uint8_t>(scan)); };
  if (c >= 'a' && c <= 'z') return code(kAltLetters[c - 'a']);
  if (c >= 'A' && c <= 'Z') return code(kAltLetters[c - 'A']);
  if (c >= '0' && c <= '9') return code(kAltDigits[c - '0']);
  if (auto d = kShiftedDigits.find(c); d != std::string_view::npos) return code(kAltDigits[d]);
  for (const AltSymbol& s : kAltSymbols)
    if (c == s.plain || c == s.shifted) return Ext(s.code);
  return {};
}

// The function keys of one form, by their number 1..12 (index 0 is no key).
constexpr std::array<KeyCode, 13> FunctionKeys(Scan::Mod mod) {
  std::array<KeyCode, 13> keys{};
  for (int i = 1; i <= 12; ++i) keys[i] = Of(static_cast<Scan::Base>(Scan::kF1 + i - 1), mod);
  return keys;
}

inline constexpr std::array<KeyCode, 13> F = FunctionKeys(Scan::kPlain);
inline constexpr std::array<KeyCode, 13> ShiftF = FunctionKeys(Scan::kShift);
inline constexpr std::array<KeyCode, 13> CtrlF = FunctionKeys(Scan::kCtrl);

inline constexpr KeyCode Left = Of(Scan::kLeft, Scan::kPlain);
inline constexpr KeyCode Right = Of(Scan::kRight, Scan::kPlain);
inline constexpr KeyCode Up = Of(Scan::kUp, Scan::kPlain);
inline constexpr KeyCode Down = Of(Scan::kDown, Scan::kPlain);
inline constexpr KeyCode PgUp = Of(Scan::kPgUp, Scan::kPlain);
inline constexpr KeyCode PgDn = Of(Scan::kPgDn, Scan::kPlain);
inline constexpr KeyCode Ins = Of(Scan::kIns, Scan::kPlain);
inline constexpr KeyCode Del = Of(Scan::kDel, Scan::kPlain);
inline constexpr KeyCode Home = Of(Scan::kHome, Scan::kPlain);
inline constexpr KeyCode End = Of(Scan::kEnd, Scan::kPlain);
// These Ctrl keys deliver a lower-case scan code (0x73..0x77); the names hold them upper-cased
// so that they match in the screens that upper-case their keys.
inline constexpr KeyCode CtrlLeft = Of(Scan::kLeft, Scan::kCtrl).Upper();
inline constexpr KeyCode CtrlRight = Of(Scan::kRight, Scan::kCtrl).Upper();
inline constexpr KeyCode CtrlPgDn = Of(Scan::kPgDn, Scan::kCtrl).Upper();
inline constexpr KeyCode CtrlHome = Of(Scan::kHome, Scan::kCtrl).Upper();
inline constexpr KeyCode CtrlEnd = Of(Scan::kEnd, Scan::kCtrl).Upper();
inline constexpr KeyCode CtrlUp = Of(Scan::kUp, Scan::kCtrl);
inline constexpr KeyCode CtrlDown = Of(Scan::kDown, Scan::kCtrl);
inline constexpr KeyCode CtrlPgUp = Of(Scan::kPgUp, Scan::kCtrl);
inline constexpr KeyCode CtrlIns = Of(Scan::kIns, Scan::kCtrl);
inline constexpr KeyCode CtrlDel = Of(Scan::kDel, Scan::kCtrl);
inline constexpr KeyCode Tab{'\t'};
inline constexpr KeyCode ShiftTab = Ext(Scan::kShiftTab);
inline constexpr KeyCode Enter{'\r'};
inline constexpr KeyCode Esc{'\x1b'};
inline constexpr KeyCode CtrlAt = Ext(Scan::kCtrlAt);
}  // namespace Key

// The entry of a table of keys ({key, ...} entries) that holds the key, or null.
template <typename Entry, size_t N>
const Entry* FindKey(const Entry (&table)[N], std::string_view key) {
  for (const Entry& entry : table)
    if (entry.key == key) return &entry;
  return nullptr;
}

// Upper-cases a key code the way letter-command screens do: every byte a..z, in either byte of
// the code, becomes its capital; nothing else changes.
std::string UpperKey(std::string key);
