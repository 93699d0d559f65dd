// Unattended check and reflash runs, from the program's entry on the emulated card.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>

#include "SimFixture.h"
#include "app/ProgramState.h"
#include "flash/Verify.h"
#include "image/Config.h"

namespace {
using ::testing::Contains;
using ::testing::StartsWith;

class RunsTest : public SimTest {
 protected:
  // The log lines of one flash operation's header, with the image's values.
  std::string HeaderLog(const std::string& title, const std::string& fpgaId) const {
    return "  --- " + title +
           " ---\r\n  \r\n  FPGA Path for Update: EXE Path\r\n"
           "  FPGA Filename for Update: Base_3A.jic\r\n  FPGA File Date and Time: " +
           FpgaFileDate + "\r\n   \r\n  Current FPGA ID: 0x" + fpgaId + "\r\n   \r\n";
  }
};

TEST_F(RunsTest, CleanReflashThenCleanCheck) {
  PrepareImage();
  MakeCard();
  // A sector the image does not reach keeps its content.
  std::fill(flash.begin() + 0x50000, flash.begin() + 0x60000, 0x00);
  EXPECT_TRUE(Run({"/F", "/SURE"}));
  auto want = Programmed();
  std::fill(want.begin() + 0x50000, want.begin() + 0x60000, 0x00);
  EXPECT_TRUE(flash == want);
  EXPECT_EQ(card->StatusRegister() & 0x1C, 0x1C);
  EXPECT_EQ(card->Counters().protocolErrors, 0u);
  EXPECT_EQ(card->Counters().sectorErases, 1u);  // 60,255 bytes: one sector
  EXPECT_EQ(card->FpgaId(), 0xFF);               // no reset without /RESET
  EXPECT_EQ(Log("QelBas_SPI.log"),
            "Command: /F /SURE \r\n \r\n" + HeaderLog("Program QEL Base Flash Content", "FF") +
                "  \r\n  \r\n" + HeaderLog("Check QEL Base Flash Content", "FF") +
                "  Check Flash (Fpga code)\r\n  Data FPGA OK\r\n  \r\n");
  EXPECT_TRUE(con.screensAtKeys.empty());  // nothing waited for a key

  EXPECT_TRUE(Run({"/C"}));
  EXPECT_EQ(Log("QelBas_SPI.log"), "Command: /C \r\n \r\n" +
                                       HeaderLog("Check QEL Base Flash Content", "FF") +
                                       "  Check Flash (Fpga code)\r\n  Data FPGA OK\r\n  \r\n");
  EXPECT_EQ(con.Model().fg, 7);
  EXPECT_TRUE(con.Model().cursorVisible);  // the program end shows the cursor again
}

TEST_F(RunsTest, ReflashScreenShowsHeaderAndWarning) {
  PrepareImage();
  MakeCard();
  std::string programScreen;
  con.onChange = [&] {
    if (programScreen.empty() && con.Row(1).starts_with(" Program QEL"))
      if (con.Row(23).starts_with("Erase sector: ")) programScreen = con.Dump();
  };
  Run({"/F", "/SURE"});
  // Keep the check that the screen was drawn as laid out (rows 1, 6, 10 on).
  ASSERT_FALSE(programScreen.empty());
  std::istringstream rows(programScreen);
  std::vector<std::string> r(1);
  for (std::string line; std::getline(rows, line);) r.push_back(line);
  EXPECT_EQ(r[1], " Program QEL Base Flash Content");
  EXPECT_EQ(r[6], "   Do not Power Off -> Unit will be unusable and must be returned to factory!");
  EXPECT_EQ(r[10], "FPGA Path for Update: EXE Path");
  EXPECT_EQ(r[14], "Current FPGA ID: 0xFF");
  EXPECT_EQ(r[23], "Erase sector: 000000");
}

TEST_F(RunsTest, WindowLengthOneAndOneSectorPlusOne) {
  PrepareImage();
  con.AddKey("x");
  Run({"/X"});  // loads the image, shows the usage screen, ends on its key
  for (int32_t length : {1, 65537}) {
    MakeCard();
    ImageLength = length;
    con.Cls();
    WatchRow(23, StartingWith("Erase sector: "), 20);
    EXPECT_EQ(PrgFlash(kRunAlways, kOnScreen, kToLog), 0);
    EXPECT_TRUE(flash == Programmed(length)) << length;
    EXPECT_EQ(card->Counters().pagePrograms, length == 1 ? 1u : 257u);
    std::vector<std::string> want{"Erase sector: 000000"};
    if (length > 65536) want.push_back("Erase sector: 010000");
    EXPECT_EQ(rowsSeen, want);
    con.onChange = nullptr;
    EXPECT_EQ(con.CsrLin(), 17);  // back below the header, where the page loop found it
    EXPECT_EQ(con.Pos(), 1);
  }
}

TEST_F(RunsTest, StuckCellFailsTheCheckWithOneLine) {
  PrepareImage();
  MakeCard();
  Preprogram();
  sim::SimCardConfig config;
  config.stuckCells = {0x100};
  MakeCard(config, false);
  flash[0x100] = 0xFF;  // the cell that never programmed
  con.AddKey("\r");     // the failure wait
  con.AddKey("\x1b");   // leaves the viewer
  EXPECT_TRUE(Run({"/C"}));
  std::string line = "Data at Add 0x000100:  Exp=0x3A -  Rd=0xFF";
  EXPECT_NE(Log("QelBas_SPI.log").find("> " + line + "\r\n> Data FPGA Error:1\r\n"),
            std::string::npos);
  ASSERT_EQ(con.screensAtKeys.size(), 2u);
  EXPECT_THAT(con.screensAtKeys[0], HasSubstr(line));
  EXPECT_THAT(con.screensAtKeys[0], HasSubstr("\n  Check Flash Content Failed!\n"));
  // The title bar fills row 1, so the two line ends after it leave rows 2 and 3 empty.
  EXPECT_TRUE(con.screensAtKeys[0].starts_with(
      " Check QEL Base Flash Content\n\n\nFPGA Path for Update: EXE Path\n"));
  EXPECT_THAT(con.screensAtKeys[1], HasSubstr("   File: QelBas_SPI.log"));
  EXPECT_FALSE(SawScreen("Update Failure"));  // a check shows no failure notice
}

TEST_F(RunsTest, BlankFlashStopsAtTheListingLimit) {
  PrepareImage();
  MakeCard();
  con.AddKeys({"\r", "\x1b"});
  Run({"/C"});
  std::string log = Log("QelBas_SPI.log");
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("> Data at Add", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 999u);
  size_t at = log.find("> Data FPGA Error:");
  ASSERT_NE(at, std::string::npos);
  int count = std::stoi(log.substr(at + 18));
  EXPECT_GE(count, 999);
  EXPECT_LE(count, 1060);
  // The comparison stopped at the end of the chunk that held the 999th mismatch.
  EXPECT_EQ(card->Counters().commands[0x03], static_cast<uint64_t>((count + 61) / 62) + 0);
}

TEST_F(RunsTest, UnknownFlashIsNeverTouched) {
  PrepareImage();
  sim::SimCardConfig config;
  config.jedecId = 0xEF4018;
  MakeCard(config);
  con.AddKeys({"k", "k", "\x1b", "k"});
  EXPECT_TRUE(Run({"/F", "/SURE"}));
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(card->Counters().commands[0x06], 0u);  // not even a write enable
  std::string log = Log("QelBas_SPI.log");
  EXPECT_NE(log.find("> No Valid Flash detected Mfr.Typ.Cap: EF.40.18\r\n   \r\n"),
            std::string::npos);
  EXPECT_TRUE(SawScreen("Update Failure"));
}

// Keys typed while a reflash works dismiss neither its failure message nor the failure notice:
// only keys pressed once they show do.
TEST_F(RunsTest, KeysTypedDuringAFailingReflashDismissNoFailureScreen) {
  PrepareImage();
  sim::SimCardConfig config;
  config.stuckCells = {0x100};
  MakeCard(config);
  for (const char* k : {"x", "\x1b", "\r", "q"}) con.AddKey(k, 1);  // typed during the run
  con.AddKeys({"\r", "\x1b", "k"});  // the failure message, the log, the notice
  EXPECT_TRUE(Run({"/F", "/SURE"}));
  EXPECT_EQ(con.discarded, (std::vector<std::string>{"x", "\x1b", "\r", "q"}));
  ASSERT_EQ(con.screensAtKeys.size(), 3u);
  EXPECT_THAT(con.screensAtKeys[0], HasSubstr(" Check Flash Content Failed!"));
  EXPECT_THAT(con.screensAtKeys[1], HasSubstr("File: QelBas_SPI.log"));
  EXPECT_THAT(con.screensAtKeys[2], HasSubstr(" Update Failure - Do not Reset"));
}

TEST_F(RunsTest, BusyChipShowsEachTimeOutAndFailsByVerification) {
  JicLayout small;
  small.dataLength = 300;
  PrepareImage(small);
  sim::SimCardConfig config;
  config.neverFinishes = true;
  MakeCard(config);
  WatchRow(24, [](const std::string& row) { return row.find("time out!") != std::string::npos; });
  for (int i = 0; i < 5; ++i) con.AddKey("\r");  // WrSta, Erase, 3 x WrPg
  con.AddKey("\r");  // the first status write after the busy start is refused too
  con.AddKeys({"\r", "\r", "\x1b", "\r"});
  EXPECT_TRUE(Run({"/F", "/SURE"}));
  EXPECT_THAT(rowsSeen, Contains(StartsWith("  PrgSpi_WrSta time out!")));
  EXPECT_THAT(rowsSeen, Contains(StartsWith("  PrgSpi_Erase time out!")));
  EXPECT_THAT(rowsSeen, Contains(StartsWith("  PrgSpi_WrPg time out! ")));
  // A chip that stays busy answers only status reads: the check then sees no valid flash.
  EXPECT_THAT(Log("QelBas_SPI.log"), HasSubstr("> No Valid Flash detected Mfr.Typ.Cap: FF.FF.FF"));
  EXPECT_TRUE(SawScreen("Update Failure"));
}

TEST_F(RunsTest, ConfirmationAnswers) {
  PrepareImage();
  struct Case {
    const char* typed;
    bool goesOn;
  } cases[] = {{"Y", true},   {"y", false},  {"", false},     {"Yes", false},
               {"Y ", false}, {"  Y", true}, {"Y,more", true}};
  for (auto& c : cases) {
    MakeCard();
    con.Type(c.typed);
    Run({"/F"});
    EXPECT_EQ(card->Counters().sectorErases > 0, c.goesOn) << '"' << c.typed << '"';
    if (!c.goesOn) {
      EXPECT_EQ(Log("QelBas_SPI.log"), "Command: /F \r\n \r\n \r\nUser Abort\r\n \r\n");
    }
  }
  // The prompt stands in yellow after the header.
  ASSERT_FALSE(con.screensAtKeys.empty());
  EXPECT_THAT(con.screensAtKeys.back(),
              HasSubstr(" Reflash - Do you want to continue [Y to continue] ? "));
}

TEST_F(RunsTest, ConditionalRunsOnACardThatRunsTheDesign) {
  PrepareImage();
  MakeCard();
  Preprogram();
  MakeCard({}, false);  // power-up loads the design from the programmed flash
  ASSERT_EQ(card->FpgaId(), 0x3A);

  double before = con.SleptMs();
  EXPECT_TRUE(Run({"/C", "/COND"}));
  EXPECT_NE(Log("QelBas_SPI.log").find("  ChkFlash Skipped because RbfID is the same\r\n   \r\n"),
            std::string::npos);
  EXPECT_EQ(card->Counters().commands[0x03], 0u);
  EXPECT_GE(con.SleptMs() - before, 750 + 1000 + 2000);

  EXPECT_TRUE(Run({"/F", "/COND", "/SURE"}));
  std::string log = Log("QelBas_SPI.log");
  EXPECT_THAT(log, HasSubstr("  PrgFlash Skipped because RbfID is the same"));
  EXPECT_THAT(log, HasSubstr("  Data FPGA OK"));  // verification still runs
  EXPECT_EQ(card->Counters().sectorErases, 0u);
}

// A programming passed over is never called programming, even when the verification after it
// finds the flash changed.
TEST_F(RunsTest, ASkippedProgrammingWhoseCheckFailsIsNotCalledProgramming) {
  PrepareImage();
  MakeCard();
  Preprogram();
  MakeCard({}, false);
  ASSERT_EQ(card->FpgaId(), 0x3A);
  flash[0x100] ^= 0xFF;
  con.AddKeys({"\r", "\x1b", "k", "k"});
  EXPECT_TRUE(Run({"/F", "/COND", "/SURE"}));
  EXPECT_EQ(Outcome().done,
            "programming skipped, the card runs the image's design; verification found 1 error");
  EXPECT_EQ(endStatus, kStatusFailed);
  EXPECT_EQ(card->Counters().sectorErases, 0u);
}

TEST_F(RunsTest, ResetOnlyAfterASuccessfulReflash) {
  PrepareImage();
  MakeCard();
  EXPECT_TRUE(Run({"/F", "/SURE", "/RESET"}));
  EXPECT_EQ(card->FpgaId(), 0x3A);  // the reset pulse loaded the new design

  sim::SimCardConfig config;
  config.stuckCells = {0x200};
  MakeCard(config);
  con.AddKeys({"\r", "\x1b", "\r"});
  EXPECT_TRUE(Run({"/F", "/SURE", "/RESET"}));
  EXPECT_EQ(card->FpgaId(), 0xFF);
  EXPECT_TRUE(
      SawScreen(" Update Failure - Do not Reset or Switch Off Unit - Please Contact Factory"));
}

// 0xFF is what an empty bus and an FPGA that did not configure read: never the running design,
// not even for an image whose identifier is FF.
TEST_F(RunsTest, ConditionalRunsNeverTakeFFForTheRunningDesign) {
  PrepareImage({}, "Base_FF.jic");
  sim::SimCardConfig absent;
  absent.absent = true;
  for (auto args : {std::vector<std::string>{"/C", "/COND"},
                    std::vector<std::string>{"/F", "/COND", "/SURE"}}) {
    MakeCard(absent);
    con.ClearScript();
    con.AddKeys({"\r", "\r", "\x1b", "\r", "\r"});
    EXPECT_TRUE(Run(args));
    EXPECT_EQ(RbfID, 0xFF);
    EXPECT_EQ(endStatus, 1) << args[0];
    std::string log = Log("QelBas_SPI.log");
    EXPECT_THAT(log, Not(HasSubstr("Skipped because RbfID is the same")));
    EXPECT_THAT(log, HasSubstr("No Valid Flash detected"));
  }
  // A blank card that did not configure: the check runs and fails.
  MakeCard();
  con.ClearScript();
  con.AddKeys({"\r", "\x1b"});
  EXPECT_TRUE(Run({"/C", "/COND"}));
  EXPECT_EQ(endStatus, 1);
  EXPECT_THAT(Log("QelBas_SPI.log"), HasSubstr("Data FPGA Error:"));
}

// A log that cannot be written is said so once on row 24, and the viewer never shows another
// file for it: not one a link points at, not what is in the way, not an older run's log.
TEST_F(RunsTest, AnUnwritableLogIsReportedAndNeverShownAsThisRuns) {
  const std::string older = "Command: /C \r\n \r\n  Data FPGA OK\r\n";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"link",
       [&](const std::string& p) {
         WriteFile(dir / "older.log", older);
         std::filesystem::create_symlink(dir / "older.log", p);
       }},
      {"dangling link",
       [&](const std::string& p) { std::filesystem::create_symlink(dir / "elsewhere.log", p); }},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"read-only file",
       [&](const std::string& p) {
         WriteFile(p, older);
         chmod(p.c_str(), 0444);
       }},
  };
  PrepareImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "read-only file" && geteuid() == 0) continue;  // root writes it
    const std::string log = dir / "QelBas_SPI.log";
    std::filesystem::remove_all(log);
    c.make(log);
    MakeCard();  // a blank flash: the check fails and the log is to be shown
    int reports = 0;
    bool onRow24 = false;
    con.onChange = [&] {
      bool now = con.Row(24).find("Cannot write the log QelBas_SPI.log: ") != std::string::npos;
      if (now && !onRow24) ++reports;
      onRow24 = now;
    };
    con.ClearScript();
    con.AddKeys({"\r", "\x1b"});
    EXPECT_TRUE(Run({"/C"}));
    con.onChange = nullptr;
    EXPECT_EQ(endStatus, 1);
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(SawScreen("No log of this run: QelBas_SPI.log could not be written."));
    EXPECT_FALSE(SawScreen("Data FPGA OK"));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.log"));
    if (std::filesystem::exists(dir / "older.log")) {
      EXPECT_TRUE(Log("older.log") == older);  // the link's target is untouched
    }
  }
}
}  // namespace
