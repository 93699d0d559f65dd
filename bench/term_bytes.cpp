// Bytes sent to the terminal: the screens of a reflash, a check, a failing check's listing and
// menu sessions, replayed through the tool's renderer and through ncurses (to a file, the same
// terminal type, 80 x 25), with the ratio between them. The screens are taken as the terminal
// console presents them on a card that keeps its modelled time: at every wait and key poll, and
// at most every 30 ms of card time while the screen changes.
//
// Run: scripts/bench.sh (builds it with the emulator benchmark and runs both).
#include <curses.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/ProgramEnd.h"
#include "app/ServiceMenu.h"
#include "board/FlashParts.h"
#include "app/Startup.h"
#include "console/Keys.h"
#include "console/Messages.h"
#include "flash/Program.h"
#include "flash/Verify.h"
#include "image/Config.h"
#include "image/Jic.h"
#include "platform/Cp437.h"
#include "platform/TermRender.h"
#include "sim/SimCard.h"
#include "support/VirtualConsole.h"
#include "BenchImage.h"

namespace {
constexpr const char* kTerm = "xterm-256color";
constexpr double kPresentMs = 30;  // the terminal console's pacing

// The virtual console, keeping each screen the terminal console would present.
class FrameRecorder : public VirtualConsole {
 public:
  std::vector<ScreenModel> frames;

 protected:
  // The first change is kept at once, and later ones only when 30 ms have passed since the last
  // look. A change at 20 ms after a look is passed over here, but it stays in the model, so the
  // next wait, key poll or late enough change picks it up.
  void Changed() override {
    VirtualConsole::Changed();
    if (NowMs() - lastMs_ >= kPresentMs) Keep();
  }
  // The screen is kept before the wait begins, as it is the one that stays in view meanwhile.
  void PlatformSleep(int ms) override {
    Keep();
    VirtualConsole::PlatformSleep(ms);
  }
  void PlatformPollKeys(std::deque<std::string>& queue) override {
    Keep();
    VirtualConsole::PlatformPollKeys(queue);
  }

 private:
  // Cursor position and visibility count as well as the cells, so a bare cursor move makes a frame
  // of its own.
  static bool Same(const ScreenModel& a, const ScreenModel& b) {
    if (a.Row() != b.Row() || a.Col() != b.Col() || a.cursorVisible != b.cursorVisible)
      return false;
    for (int r = 1; r <= ScreenModel::kRows; ++r)
      for (int c = 1; c <= ScreenModel::kCols; ++c)
        if (!(a.At(r, c) == b.At(r, c))) return false;
    return true;
  }
  // The time moves on even when the screen equals the last one kept, so the pacing runs from the
  // last look and not from the last stored frame.
  void Keep() {
    lastMs_ = NowMs();
    if (frames.empty() || !Same(frames.back(), model_)) frames.push_back(model_);
  }
  // Far enough in the past that a change at time 0 already passes the 30 ms test.
  double lastMs_ = -1e9;
};

// One run's screens on the emulated card (a W25Q32, the chip the emulator starts with).
struct Run {
  std::string name;
  std::vector<ScreenModel> frames;
  double cardSeconds = 0;
};

// Fills the global image state that every run shares. It must come before the first Record, which
// reads the image window and the bit table to build a programmed flash.
void LoadImage(const std::string& folder) {
  std::vector<uint8_t> bytes = MakeJic(BenchImageLayout());
  const std::string path = folder + "/Base_3A.jic";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  FpgaPath.clear();
  FpgaFileName = "Base_3A.jic";
  RbfID = RbfIdFromName(FpgaFileName);
  InitImageBuffer();
  PrgSpi_LoadJIC(path, ImageBuffer, ImageLength, ImageStart, FpgaFileDate);
  InitBitRevTable();
}

// Each run gets its own console, flash and card, so nothing shown or programmed in one run carries
// over to the next. The body drives the tool through the global console and ports set here.
template <typename Body>
Run Record(const std::string& name, bool programmed, bool stuck, Body body) {
  FrameRecorder con;
  SetConsole(&con);
  ResetConsoleToolkit();
  std::vector<uint8_t> flash(kW25Q32.size, 0xFF);
  // The flash holds the image from address 0 with each byte passed through the bit table, while
  // the buffer holds it from ImageStart. Without programming, every byte stays 0xFF.
  if (programmed)
    for (int32_t k = 0; k < ImageLength; ++k)
      flash[k] = static_cast<uint8_t>(BitRevTable[ImageBuffer[ImageStart + k]]);
  sim::SimCardConfig config;
  config.jedecId = kW25Q32.Id();
  if (stuck) config.stuckCells = {0x1000, 0x2345, 0x10000, 0x54321};
  sim::SimCard card(config, flash.data());
  SetPorts(&card);
  con.LinkClock([&card] { return card.ModelledUs(); });
  // A program may end by throwing ProgramEnd. That is a normal end here, and the frames gathered
  // up to it still count.
  try {
    body(con);
  } catch (const ProgramEnd&) {
  }
  // Both globals point at locals of this function, so they are cleared before those go away.
  SetPorts(nullptr);
  SetConsole(nullptr);
  return {name, std::move(con.frames), card.ModelledUs() / 1e6};
}

// One renderer takes all frames in order. Its answer to the blank screen is left out of the sum,
// as CursesBytes leaves out its set-up.
size_t OurBytes(const std::vector<ScreenModel>& frames) {
  TermRenderer r;
  r.Frame(ScreenModel{});  // the terminal as the session leaves it: erased
  size_t n = 0;
  for (const auto& f : frames) n += r.Frame(f).size();
  return n;
}

size_t CursesBytes(const std::vector<ScreenModel>& frames) {
  FILE* out = std::tmpfile();
  FILE* in = std::fopen("/dev/null", "r");
  if (!out || !in) throw std::runtime_error("no temporary file");
  // The output is a file and has no window size to ask for, so ncurses takes the size from these
  // variables. They must be set before newterm.
  setenv("LINES", "25", 1);
  setenv("COLUMNS", "80", 1);
  SCREEN* screen = newterm(kTerm, out, in);
  if (!screen) throw std::runtime_error(std::string("ncurses does not know ") + kTerm);
  set_term(screen);
  start_color();
  curs_set(0);
  leaveok(stdscr, TRUE);
  refresh();  // the terminal set up and erased, as for the tool's first frame
  std::fflush(out);
  // The length of the output file is the byte count. The flush comes first, since bytes still in
  // the stream's buffer would be missing from it.
  auto size = [&] {
    std::fflush(out);
    return static_cast<size_t>(lseek(fileno(out), 0, SEEK_END));
  };
  size_t start = size();
  // Colour pairs are handed out on first use, and 0 marks a combination without one. Numbering
  // starts at 1 because curses keeps pair 0 for the default colours.
  short pairs[16][16] = {};
  short nextPair = 1;
  for (const auto& f : frames) {
    for (int r = 1; r <= ScreenModel::kRows; ++r)
      for (int c = 1; c <= ScreenModel::kCols; ++c) {
        const Cell& cell = f.At(r, c);
        short& pair = pairs[cell.fg & 15][cell.bg & 15];
        if (!pair) {
          pair = nextPair++;
          init_pair(pair, static_cast<short>(PcToAnsi(cell.fg & 15)),
                    static_cast<short>(PcToAnsi(cell.bg & 15)));
        }
        wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), 0};
        cchar_t cc;
        setcchar(&cc, wc, A_NORMAL, pair, nullptr);
        // The model counts from 1 and curses from 0, so row 25, column 80 becomes 24, 79. Every
        // cell is set for each frame, but the refresh sends only what differs from the screen
        // before.
        mvwadd_wch(stdscr, r - 1, c - 1, &cc);
      }
    if (f.cursorVisible) {
      // The cursor is placed after the cells, because adding a cell moves it. With leaveok off,
      // the refresh leaves it at this position.
      leaveok(stdscr, FALSE);
      wmove(stdscr, f.Row() - 1, f.Col() - 1);
      curs_set(1);
    } else {
      leaveok(stdscr, TRUE);
      curs_set(0);
    }
    wrefresh(stdscr);
  }
  // Measured before endwin, whose closing sequences are not part of the screens.
  size_t total = size() - start;
  endwin();
  delscreen(screen);
  std::fclose(out);
  std::fclose(in);
  return total;
}
}  // namespace

int main() {
  // ncurses needs a UTF-8 locale before newterm to write the box and accented characters as such.
  std::setlocale(LC_ALL, "C.UTF-8");
  std::string tmpl = (std::filesystem::temp_directory_path() / "qelbas_term_XXXXXX").string();
  const std::string folder = mkdtemp(tmpl.data());
  LoadImage(folder);
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(folder);  // the runs' logs go there

  std::ofstream(folder + "/QelBas_SPI.cfg") << "\"\"\r\n\"Base_3A.jic\"\r\n";
  // The arguments are captured by copy, since the parameter is gone by the time Record calls the
  // inner function. The folder is captured by reference and outlives all runs.
  auto program = [&folder](std::vector<const char*> args) {
    return [&folder, args](FrameRecorder&) {
      RunProgram(static_cast<int>(args.size()), args.data(), folder);
    };
  };

  std::vector<Run> runs;
  runs.push_back(Record("QelBas_SPI /F /SURE, whole program (2 MB)", false, false,
                        program({"QelBas_SPI", "/F", "/SURE"})));
  runs.push_back(Record("QelBas_SPI /C, whole program (2 MB, good)", true, false,
                        program({"QelBas_SPI", "/C"})));
  runs.push_back(
      Record("failing check's listing (blank flash)", false, false, [](FrameRecorder& con) {
        con.AddKey("\r");
        ChkFlash(kRunAlways, kOnScreen, kNotLogged);
      }));
  runs.push_back(
      Record("menu session (menu, dump viewer, paging)", true, false, [](FrameRecorder& con) {
        // Key times lie 1000 apart, from 1000 for the first key to 10000 for the tenth.
        double at = 1000;
        for (const std::string& k : std::initializer_list<std::string>{
                 std::string("U"), Key::Ext(0x51), Key::Ext(0x51), Key::Ext(0x50),
                 Key::Ext(0x50), Key::Ext(0x50), Key::Ext(0x48), Key::Ext(0x49), std::string("Q"),
                 std::string("Q")}) {
          con.AddKey(k, at);
          at += 1000;
        }
        ServiceMenu();
      }));
  runs.push_back(Record("menu check failing, its log scrolled in the viewer", false, false,
                        [](FrameRecorder& con) {
                          double at = 1000;
                          for (const std::string& k : std::initializer_list<std::string>{
                                   std::string("C"), std::string("\r"), Key::Ext(0x50),
                                   Key::Ext(0x50), Key::Ext(0x50), Key::Ext(0x51), Key::Ext(0x51),
                                   Key::Ext(0x48), Key::Ext(0x49), std::string("\x1b"),
                                   std::string("Q")}) {
                            con.AddKey(k, at);
                            at += 1000;
                          }
                          ServiceMenu();
                        }));
  // The working folder is left before it is removed.
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(folder);

  std::printf("Terminal type %s, 80 x 25; bytes from the first screen on.\n\n", kTerm);
  std::printf("| Screens of | Frames | QelBas_SPI bytes | ncurses bytes | Ratio | Target |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const auto& run : runs) {
    size_t ours = OurBytes(run.frames), theirs = CursesBytes(run.frames);
    double ratio = static_cast<double>(ours) / static_cast<double>(theirs);
    std::printf("| %s | %zu | %zu | %zu | %.2f %s | ≤ 1.50 |\n", run.name.c_str(),
                run.frames.size(), ours, theirs, ratio, ratio <= 1.5 ? "ok" : "MISSED");
  }
  // Relies on the order above: the /C run must stay second in the list.
  const Run& check = runs[1];  // the whole /C run
  size_t checkBytes = OurBytes(check.frames);
  // At ten bits on the line for each byte, 9600 baud carries 960 bytes a second, so 4800 bytes
  // would take 5.00 s.
  std::printf(
      "\nA check at 9600 baud (960 bytes/s): %zu bytes are %.2f s of line time against %.2f s "
      "of card time.\n",
      checkBytes, checkBytes / 960.0, check.cardSeconds);
  return 0;
}
