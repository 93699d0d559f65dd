// The command line of mkjic: one output file and options, every value checked, so that a typo
// never yields an image other than the one asked for (nor a file named after the typo).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "JicMaker.h"

// Turns mkjic's arguments into a checked image layout, or into a help request or a reason for
// refusal. ParseMkjicArgs goes through the arguments once and has ParseMkjicNumber check every
// numeric value; the caller then acts on the outcome alone. The usage text is printed both for
// help and after a refusal. The values in parentheses repeat the defaults of JicLayout and must
// change with them.
inline constexpr const char* kMkjicUsage =
    "usage: mkjic OUT [options]\n"
    "Writes a synthetic \".jic\" image to the file OUT.\n"
    "  --id HH        design identifier at window byte 0x100: two hexadecimal digits (3A)\n"
    "  --start N      file offset of the flash window (64)\n"
    "  --data N       window bytes before the 0xFF filler (60000)\n"
    "  --filler N     0xFF filler bytes after the data (4096)\n"
    "  --seed N       seed of the design data (1)\n"
    "  --no-marker    no 0xFF 0x6A marker pair in the first 257 window bytes\n"
    "  --early        a marker pair before offset 31 of the file\n"
    "  --no-filler    no 0xFF filler\n"
    "  --oversize     a file larger than the tool's image buffer\n"
    "  --help         this text\n"
    "N is decimal or hexadecimal with 0x, at most 64 MiB (the seed: any 32-bit value).\n";

// The outcome starts as Bad and becomes Write only at the end of a full parse. The output name and
// layout count only for Write; otherwise they may be half filled.
struct MkjicArgs {
  enum class Outcome { Write, Help, Bad };
  Outcome outcome = Outcome::Bad;
  std::string out;
  JicLayout layout;
  // Kept outside the layout because the caller applies it to the finished image: it cuts start +
  // 10 bytes off the front, which moves the marker pair from start + 31 to offset 21.
  bool early = false;
  std::string error;  // why the line was refused (Bad)
};

// A whole unsigned number, decimal or 0x-hexadecimal, not above max; false for anything else
// (empty, a sign, trailing characters, overflow).
inline bool ParseMkjicNumber(const std::string& text, uint64_t max, uint64_t& value) {
  size_t i = 0;
  unsigned base = 10;
  // A bare "0x" stays decimal and is then refused at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Tested before multiplying, so value never overflows. With max 255 in base 16, value 15 and
    // digit 15 pass (240 / 16 = 15), while value 16 is refused. Needs max to be at least the
    // largest digit, or the subtraction wraps.
    if (value > (max - digit) / base) return false;
    value = value * base + digit;
  }
  return true;
}

// Expects the arguments without the program name. The first refusal or help request ends the
// parse, so an unknown option before --help is still refused. A repeated option keeps its last
// value.
inline MkjicArgs ParseMkjicArgs(const std::vector<std::string>& args) {
  constexpr uint64_t kMaxSize = 64u << 20;
  MkjicArgs r;
  auto bad = [&r](std::string why) {
    r.outcome = MkjicArgs::Outcome::Bad;
    r.error = std::move(why);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      r.outcome = MkjicArgs::Outcome::Help;
      return r;
    }
    // A lone "-" counts as a file name. An empty argument leaves the name empty, and is refused at
    // the end if no other name follows.
    if (a.size() < 2 || a[0] != '-') {
      if (!r.out.empty()) return bad("more than one output file: " + r.out + ", " + a);
      r.out = a;
      continue;
    }
    if (a == "--no-marker") {
      r.layout.marker = false;
    } else if (a == "--early") {
      r.early = true;
    } else if (a == "--no-filler") {
      // Shares its field with --filler, so the later of the two wins.
      r.layout.filler = 0;
    } else if (a == "--oversize") {
      // A minimum size: MakeJic pads with 0x00 up to it and leaves a longer image as it is.
      r.layout.padTo = 0x200101 + 4096;
    } else if (a == "--id" || a == "--start" || a == "--data" || a == "--filler" || a == "--seed") {
      if (i + 1 >= args.size()) return bad(a + " needs a value");
      // Takes the next argument even if it looks like an option: "--id --help" is refused as a bad
      // identifier.
      const std::string& v = args[++i];
      uint64_t n = 0;
      if (a == "--id") {
        // The length test comes first because the number parser would also take one digit: "3A"
        // gives 58, "3" is refused.
        if (v.size() != 2 || !ParseMkjicNumber("0x" + v, 0xFF, n))
          return bad("--id needs exactly two hexadecimal digits, not \"" + v + "\"");
        r.layout.designId = static_cast<int>(n);
      } else if (a == "--seed") {
        if (!ParseMkjicNumber(v, 0xFFFFFFFFu, n))
          return bad("--seed needs a number from 0 to 4294967295, not \"" + v + "\"");
        r.layout.seed = static_cast<uint32_t>(n);
      } else {
        // The limit of 67108864 also keeps the value within an int.
        if (!ParseMkjicNumber(v, kMaxSize, n))
          return bad(a + " needs a number from 0 to " + std::to_string(kMaxSize) + ", not \"" + v +
                     "\"");
        (a == "--start"  ? r.layout.start
         : a == "--data" ? r.layout.dataLength
                         : r.layout.filler) = static_cast<int>(n);
      }
    } else {
      return bad("unknown option " + a);
    }
  }
  if (r.out.empty()) return bad("no output file given");
  r.outcome = MkjicArgs::Outcome::Write;
  return r;
}
