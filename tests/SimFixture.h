// Scenario fixture: the virtual console and the board emulator installed, a temporary folder as
// the executable's folder with a configuration and a synthetic image, and the whole program run
// from its entry with scripted keys.
#pragma once
#include <memory>
#include <optional>

#include "../tools/JicMaker.h"
#include "TestSupport.h"
#include "app/ResultLine.h"
#include "app/Startup.h"
#include "console/DestructivePhase.h"
#include "console/ProgramEnd.h"
#include "console/RunLog.h"
#include "flash/FlashRewrite.h"
#include "flash/Program.h"
#include "image/Config.h"
#include "image/Jic.h"
#include "sim/SimCard.h"
#include "support/FlashImage.h"

class SimTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    InitBitRevTable();
    // The marker of an unfinished reflash goes beside the executable: here, not the test's.
    ExeFolder = dir.Path();
  }
  void TearDown() override {
    LogSelect("");
    ConsoleTest::TearDown();
  }

  // (Re)creates the card; the flash keeps its content across calls unless erase is set.
  sim::SimCard& MakeCard(sim::SimCardConfig config = {}, bool erase = true) {
    size_t size = sim::DescribeChip(config.jedecId).size;
    if (erase || flash.size() != size) flash.assign(size, 0xFF);
    card = std::make_unique<sim::SimCard>(config, flash.data());
    SetPorts(card.get());
    // Time passes while the card works, as it does for the operator.
    con.LinkClock([this]() -> uint64_t { return card->ModelledUs(); });
    return *card;
  }

  // Writes the configuration and the image into the folder.
  void PrepareImage(const JicLayout& layout = {}, const std::string& name = "Base_3A.jic",
                    const std::string& folder = "") {
    imageLayout = layout;
    // The flag the loader sets is clear in the file, so the expected flash shows that it was set.
    imageLayout.flagClear = true;
    image = MakeJic(imageLayout);
    std::string dirName = folder.empty() ? dir.Path() : dir / folder;
    std::filesystem::create_directories(dirName);
    WriteFile(dirName + "/" + name, std::string(image.begin(), image.end()));
    WriteFile(dir / "QelBas_SPI.cfg", "\"" + folder + "\"\r\n\"" + name + "\"\r\n");
    // Load it as start-up will, so that a test can prepare the card before the run.
    FpgaPath = folder;
    FpgaFileName = name;
    InitImageBuffer();
    LoadImageFile();
  }

  // Runs the program with the arguments; true when it ended through the program end.
  bool Run(std::vector<std::string> args) {
    std::vector<const char*> argv{"QelBas_SPI"};
    for (auto& a : args) argv.push_back(a.c_str());
    try {
      RunProgram(static_cast<int>(argv.size()), argv.data(), dir.Path());
    } catch (const ProgramEnd& end) {
      endStatus = end.status;
      endMessage = end.message;
      lastEnd = end;
      return true;
    }
    return false;
  }

  // The flash as it must look after programming the prepared image. Worked out from the image's
  // own bytes and layout by the tests' helper (support/FlashImage.h), never from the loader's
  // window or the tool's bit reversal: a fault in either must show here.
  std::vector<uint8_t> Programmed() const { return Programmed(WindowLength(imageLayout)); }
  // The same with the window cut to its first `length` bytes (a test that shortens the window).
  std::vector<uint8_t> Programmed(int length) const {
    return FlashAfterProgramming(image, imageLayout.start, length, flash.size());
  }
  // The window the loader finds in an image of this layout: from the marker pair's 31 bytes of
  // preamble on, ending 255 bytes into the 0xFF filler (whose first 1025 bytes end it).
  static int WindowLength(const JicLayout& layout) {
    EXPECT_TRUE(layout.marker && layout.filler >= 1025 && layout.dataLength > 0x100)
        << "an image without a window the loader would take";
    return layout.dataLength + 255;
  }

  // Writes the reversed window into the flash directly (a card programmed earlier).
  void Preprogram() {
    auto want = Programmed();
    std::copy(want.begin(), want.end(), flash.begin());
  }

  std::string Log(const std::string& name) const { return ReadFile(dir / name); }

  // Whether the text was on the screen when the program took one of the keys.
  bool SawScreen(const std::string& text) const {
    for (auto& s : con.screensAtKeys)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }

  // The status and message of the last program end.
  int endStatus = -1;
  std::string endMessage;
  std::optional<ProgramEnd> lastEnd;  // how the last run ended, where it ended through the end
  TempFolder dir;
  std::vector<uint8_t> flash;
  std::unique_ptr<sim::SimCard> card;
  std::vector<uint8_t> image;
  JicLayout imageLayout;  // the layout `image` was made from
};

// A run that writes the flash: the destructive phase reset after each test, the marker's path,
// and the result line the run left.
class FlashWriteTest : public SimTest {
 protected:
  void TearDown() override {
    ResetDestructivePhase();
    SimTest::TearDown();
  }
  std::string Marker() const { return dir / kReflashMarker; }
  // Runs the program as the executables do, keeping the result line.
  bool RunKeepingResult(std::vector<std::string> args) {
    if (!Run(std::move(args))) return false;
    result = ResultText(*lastEnd);
    return true;
  }
  std::string result;
};
