// Dump viewer: drawing, keys, and the A, W, S, L commands.
#include "flash/Dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "board/FlashCmd.h"
#include "board/FlashGeometry.h"
#include "console/Console.h"
#include "console/Keys.h"
#include "console/Messages.h"
#include "console/ProgramEnd.h"
#include "console/Text.h"
#include "files/FileExists.h"
#include "files/SafeOpen.h"
#include "files/WriteAll.h"
#include "flash/FlashRewrite.h"
#include "flash/PageProgram.h"
#include "flash/Report.h"

namespace {
constexpr int32_t kEndTarget = 0x7F0000;
constexpr int32_t kHighestPage = 0x7FFF00;

std::string WithDefaultExt(std::string name) {
  if (name.find('.') == std::string::npos) name += ".BIN";
  return name;
}

struct View {
  int32_t pageStart = 0, row = 0, col = 0, cursorByte = 0;
};

void Draw(View& v) {
  Console& con = Con();
  int32_t mfr, type, cap;
  PrgSpi_RdId(mfr, type, cap);
  const int32_t status = PrgSpi_RdSta();
  con.Locate(1, 1);
  con.PrintLn("Dump SPI FLASH   Man:" + Hex(mfr, 2) + " Type:" + Hex(type, 2) +
              " Size:" + Hex(cap, 2) + "    Status Reg:" + Hex(status, 2));
  con.PrintLn();
  con.PrintLn("         00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
  int32_t data[16];
  for (int r = 0; r < 16; ++r) {
    int32_t count = 16;
    PrgSpi_RdData(v.pageStart + 16 * r, count, data);
    con.Print(Hex(static_cast<uint32_t>(v.pageStart + 16 * r), 6) + "   ");
    for (int c = 0; c < 16; ++c) {
      if (r == v.row && c == v.col) {
        v.cursorByte = data[c];
        con.Color(14);
      }
      con.Print(Hex(static_cast<uint32_t>(data[c]), 2) + " ");
      con.Color(7);
    }
    con.PrintLn();
  }
  con.Locate(1, 60);
  con.Print("@ 0x" + Hex(static_cast<uint32_t>(v.pageStart + 16 * v.row + v.col), 6) + " = 0x" +
            Hex(static_cast<uint32_t>(v.cursorByte), 2));
  con.Locate(20, 1);
  con.PrintLn();
  con.PrintLn("<C-Home><C-End> <C-PU><C-PD> <PgUp><PgDn> <Up><Dn> <A> <S><L> <Home><End>");
  con.PrintLn();
}

// One or two hexadecimal digits (either case), blanks around them allowed; -1 for anything else.
int HexByte(const std::string& answer) {
  size_t first = answer.find_first_not_of(' ');
  if (first == std::string::npos) return -1;
  size_t last = answer.find_last_not_of(' ');
  if (last - first > 1) return -1;
  int value = 0;
  for (size_t i = first; i <= last; ++i) {
    int d = HexDigitValue(answer[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

void GoToAddress(View& v) {
  int32_t value = HexToInt(Con().LineInput("New Address (hexa):"));
  v.pageStart = value & ~(kFlashPageSize - 1);
  v.col = value & 0xF;
  v.row = (value & 0xF0) / 16;
  Con().Cls();
}

void WriteByte(View& v) {
  Console& con = Con();
  con.Locate(1, 73);
  con.Print("?     ");
  con.Locate(1, 75);
  int value = HexByte(con.LineInput(""));
  // An empty answer, or one that is not a byte in hexadecimal, writes nothing: a byte programmed
  // by mistake cannot be taken back without erasing its whole sector.
  if (value < 0) return;
  v.cursorByte = value;
  WriteFlash(kUntilImage, true, [&] { PrgSpi_WrByte(v.pageStart + 16 * v.row + v.col, value); });
  EndFlashRewrite(false);
}

// Saves the range into the file as every file in the tool's folder is written (files/SafeOpen.h):
// never through a link, never into a FIFO, device or folder, never into a file with another link.
// The range is written aside and takes the file's place only once it is whole, so a save that
// fails leaves what was there.
void SaveToFile(const std::string& name, int64_t start, int64_t end) {
  std::string why;
  const bool saved = SafeReplaceFile(
      ResolveFileName(name),
      [&](int fd) {
        int32_t data[kPageReadChunk];
        char bytes[kPageReadChunk];
        for (int64_t a = start; end - a + 1 >= 1;) {
          int32_t n =
              static_cast<int32_t>(end - a + 1 > kPageReadChunk ? kPageReadChunk : end - a + 1);
          PrgSpi_RdData(static_cast<int32_t>(a), n, data);
          for (int32_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(data[i]);
          if (!WriteAllAt(fd, bytes, static_cast<size_t>(n), static_cast<off_t>(a - start)))
            return false;
          a += n;
        }
        return true;
      },
      why);
  if (!saved) ErrMsgBeep("Data not saved - " + why + ": " + name);
}

void SaveRange() {
  Console& con = Con();
  ClearLine(23);
  std::string name = con.LineInput("File name for save data (default ext .BIN):");
  if (!name.empty()) {
    name = WithDefaultExt(name);
    ClearLine(23);
    int64_t start = HexToInt(con.LineInput("Start Address (hexa):"));
    ClearLine(23);
    int64_t end = HexToInt(con.LineInput("End Address inclusive (hexa):"));
    SaveToFile(name, start, end);
  }
  con.Cls();
}

void LoadFile() {
  Console& con = Con();
  ClearLine(23);
  std::string name = WithDefaultExt(con.LineInput("File name for load data (default ext .BIN):"));
  // Something at the name that is no plain file (a FIFO, a folder, a link that leads nowhere) is
  // no missing file: the read below refuses it and says why.
  const std::string onDisk = ResolveFileName(name);
  struct stat st {};
  if (FileExists(name) || (lstat(onDisk.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
    // A FIFO or another user's link at the name is not waited on or followed.
    SafeInFile file(onDisk);
    // A file the safe read refuses is named with the reason, as a save names it; nothing is
    // loaded, where a length of 0 would pass for an empty file.
    if (!file.is_open()) {
      ErrMsgBeep("Data not loaded - " + file.Refusal() + ": " + name);
      con.Cls();
      return;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    ClearLine(23);
    con.Print("File length: " + std::to_string(bytes.size()));
    std::string answer = con.LineInput(" -  Start Address for load (hexa):");
    if (!answer.empty()) {
      // The address is read before anything is written: a bad entry ends the program with the
      // flash still protected and no marker left behind.
      const int32_t address = HexToInt(answer);
      // Nothing verifies a load: the rewrite ends at once, the marker kept.
      WriteFlash(kUntilImage, !bytes.empty(), [&] {
        ProgramPages(address, reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<int64_t>(bytes.size()));
      });
      EndFlashRewrite(false);
    }
  }
  con.Cls();
}

// The moves of the cursor and of the page, each a key (in the form that matches an upper-cased
// key) and its step: the cursor steps through the page's 256 cells row by row, wrapping at either
// end; the page start steps by bytes, held within the flash afterwards.
struct Move {
  KeyCode key;
  int32_t cells;
  int32_t bytes;
};
// clang-format off
constexpr Move kMoves[] = {
    {Key::Right, 1, 0},                   {Key::Left, -1, 0},                      //
    {Key::Down, 16, 0},                   {Key::Up, -16, 0},                       //
    {Key::PgDn, 0, kFlashPageSize},       {Key::PgUp, 0, -kFlashPageSize},         //
    {Key::CtrlPgDn, 0, 0x1000},           {Key::CtrlPgUp, 0, -0x1000},             //
    {Key::CtrlEnd, 0, kFlashSectorSize},  {Key::CtrlHome, 0, -kFlashSectorSize},
};
// clang-format on

void Step(View& v, const Move& move) {
  const int32_t cell = (16 * v.row + v.col + move.cells) & (kFlashPageSize - 1);
  v.row = cell / 16;
  v.col = cell % 16;
  v.pageStart += move.bytes;
}
}  // namespace

int32_t HexToInt(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  std::string digits = first == std::string::npos ? std::string() : text.substr(first);
  if (digits.empty() || digits.size() > 8) {
    Con().PrintLn("Too long hexa string!");
    EndProgram(kStatusNoStart, "Too long hexa string!");
  }
  uint32_t result = 0;
  for (char c : digits) {
    int d = HexDigitValue(c);
    result = result * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
  }
  return static_cast<int32_t>(result);
}

void DumpFlash() {
  Console& con = Con();
  con.Cls();
  View v;
  for (;;) {
    Draw(v);
    std::string key = UpperKey(WaitKey());
    if (key == Key::Home) {
      v = View{};
    } else if (key == Key::End) {
      v.pageStart = kEndTarget;
      v.row = v.col = 0;
    } else if (const Move* move = FindKey(kMoves, key)) {
      Step(v, *move);
    } else if (key == "A") {
      GoToAddress(v);
    } else if (key == "W") {
      WriteByte(v);
    } else if (key == "S") {
      SaveRange();
    } else if (key == "L") {
      LoadFile();
    } else if (key == "Q" || key == "\x1b") {
      return;
    }
    if (v.pageStart < 0) v.pageStart = 0;
    if (v.pageStart > kHighestPage) v.pageStart = kHighestPage;
  }
}
