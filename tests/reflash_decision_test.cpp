// The plan (/PLAN), the reflash that weighs the flash's content (/IFDIFF) and the approved image
// (/SHA256=), from the program's entry on the emulated card, and the switch texts kept apart.
#include <filesystem>
#include <map>

#include "SimFixture.h"
#include "app/ProgramState.h"
#include "app/ResultLine.h"
#include "app/SwitchNames.h"
#include "app/Unattended.h"
#include "flash/ReflashDecision.h"

namespace {
namespace fs = std::filesystem;

// Every file of a folder and its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = ReadFile(e.path().string());
  return files;
}

class DecisionTest : public FlashWriteTest {
 protected:
  // The cards both switches are tried on. The FPGA keeps the design it runs (runningDesign),
  // as a card that stayed powered does; the flash is what the case says.
  enum class Card { kBlank, kCurrent, kOtherContent, kCutShort, kStuck, kNoFlash };
  void Prepare(Card kind) {
    PrepareImage();
    sim::SimCardConfig config;
    MakeCard();
    if (kind != Card::kBlank) Preprogram();
    config.runningDesign = kind == Card::kBlank ? 0xFF : 0x3A;
    if (kind == Card::kOtherContent) flash[0x2000] ^= 0x10;  // a rebuilt design, same number
    if (kind == Card::kCutShort)
      WriteFile(Marker(), "x");
    else
      fs::remove(Marker());
    if (kind == Card::kStuck) {
      config.stuckCells = {0x100};
      flash[0x100] = 0xFF;
    }
    if (kind == Card::kNoFlash) config.noFlash = true;
    MakeCard(config, false);
    con.ClearScript();
  }
  std::string Fields(const char* card) const {
    return std::string(", card design ") + card + ", image design 0x3A, image sha256 " +
           Sha12(image);
  }
};

// A plan reads the card and the flash and writes nothing, whatever else the command line asks:
// no log, no marker, no erase or program, no status register write, no bus reset.
TEST_F(DecisionTest, APlanSaysWhatAReflashWouldDoAndWritesNothing) {
  struct Case {
    Card card;
    const char* args;
    int status;
    const char* line;
  };
  const std::string differs = "the flash differs from the image at 0x002000";
  const std::vector<Case> cases = {
      {Card::kBlank, "/PLAN /IFDIFF", 0, "plan: would program, the flash is blank, done"},
      {Card::kCurrent, "/PLAN /IFDIFF", 0,
       "plan: would skip the programming, the flash holds the image, done"},
      {Card::kOtherContent, "/PLAN /IFDIFF", 0,
       "plan: would program, the flash differs from the image at 0x002000, done"},
      {Card::kCutShort, "/PLAN /IFDIFF", 0,
       "plan: would program, the last reflash did not complete, the flash holds the image, done, "
       "last reflash did not complete"},
      {Card::kStuck, "/PLAN /IFDIFF", 0,
       "plan: would program, the flash differs from the image at 0x000100, done"},
      // /COND alone would pass over the rebuilt design and then fail its verification.
      {Card::kOtherContent, "/PLAN /COND", 0,
       "plan: would skip the programming, the card runs the image's design, the flash differs "
       "from the image at 0x002000, so its verification would fail, done"},
      {Card::kBlank, "/PLAN /COND", 0, "plan: would program, the flash is blank, done"},
      {Card::kCurrent, "/PLAN", 0,
       "plan: would program, no /COND or /IFDIFF, the flash holds the image, done"},
      {Card::kNoFlash, "/PLAN /IFDIFF", 2, "no plan, the flash was not identified, fail"},
      // The other switches change the plan's reflash, never what the plan writes.
      {Card::kOtherContent, "/C /F /SURE /COND /IFDIFF /RESET /MENU /PLAN", 0,
       "plan: would program, the flash differs from the image at 0x002000, done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Prepare(c.card);
    const std::vector<uint8_t> flashBefore = flash;
    const auto filesBefore = Snapshot(dir.Path());
    if (c.card == Card::kNoFlash) con.AddKey("\r");  // the failure's wait
    std::vector<std::string> args;
    for (std::string rest = c.args; !rest.empty();) {
      const size_t blank = rest.find(' ');
      args.push_back(rest.substr(0, blank));
      rest = blank == std::string::npos ? "" : rest.substr(blank + 1);
    }
    ASSERT_TRUE(RunKeepingResult(args));
    EXPECT_EQ(endStatus, c.status);
    const char* design = c.card == Card::kBlank ? "0xFF" : "0x3A";
    EXPECT_THAT(result, HasSubstr(": " + std::string(c.line) + Fields(design)));
    EXPECT_THAT(result, Not(HasSubstr(", log ")));
    EXPECT_TRUE(flash == flashBefore);
    EXPECT_EQ(Snapshot(dir.Path()), filesBefore);
    const sim::SimCounters& n = card->Counters();
    EXPECT_EQ(n.sectorErases + n.pagePrograms, 0u);
    EXPECT_EQ(n.commands[0x01] + n.commands[0x06], 0u) << "a status or write-enable command";
    EXPECT_EQ(card->FpgaId(), c.card == Card::kBlank ? 0xFF : 0x3A) << "a bus reset";
  }
  // What the record will need is kept in the run's outcome.
  Prepare(Card::kOtherContent);
  ASSERT_TRUE(RunKeepingResult({"/PLAN", "/COND", "/RESET"}));
  EXPECT_EQ(Outcome().planAction, "skip");
  EXPECT_EQ(Outcome().planReason, "the card runs the image's design");
  EXPECT_TRUE(Outcome().planVerifyFails);
  EXPECT_EQ(Outcome().flashContent, "differs");
  EXPECT_EQ(Outcome().firstDifference, 0x2000);
  EXPECT_THAT(result, testing::EndsWith("; no bus reset: /PLAN writes nothing\n"));
}

// /IFDIFF programs and verifies as /F does unless all three hold: the card runs the design, no
// reflash is remembered as cut short, the flash holds the image. The compare before the write is
// no verification failure, and when it finds the image it is the verification.
TEST_F(DecisionTest, AReflashThatWeighsTheContentSaysWhichConditionDecided) {
  struct Case {
    Card card;
    int status;
    const char* done;
    const char* decidedBy;
  };
  const std::vector<Case> cases = {
      {Card::kBlank, 0,
       "flash programmed and verified, programmed because the card does not run the image's "
       "design, pass",
       "design"},
      {Card::kCurrent, 0, "programming skipped, the flash holds the image; flash verified, pass",
       "content"},
      {Card::kOtherContent, 0,
       "flash programmed and verified, programmed because the flash differs from the image at "
       "0x002000, pass",
       "content"},
      {Card::kCutShort, 0,
       "flash programmed and verified, programmed because the last reflash did not complete, pass",
       "marker"},
      {Card::kStuck, 1,
       "flash programming and verification found 1 error, programmed because the flash differs "
       "from the image at 0x000100, fail, last reflash did not complete",
       "content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.done);
    Prepare(c.card);
    con.AddKey("\r");    // a failure's wait
    con.AddKey("\x1b");  // its log viewer
    con.AddKey("\r");    // its failure notice
    ASSERT_TRUE(RunKeepingResult({"/IFDIFF", "/F", "/SURE"}));
    EXPECT_EQ(endStatus, c.status);
    EXPECT_THAT(result, HasSubstr("QelBas_SPI /F /IFDIFF /SURE: " + std::string(c.done)));
    EXPECT_EQ(Outcome().decidedBy, c.decidedBy);
    const std::string log = Log("QelBas_SPI.log");
    const int32_t reads = (ImageLength + kCmpChunk - 1) / kCmpChunk;
    if (c.card == Card::kCurrent) {
      EXPECT_TRUE(flash == Programmed());
      EXPECT_EQ(card->Counters().sectorErases, 0u);
      EXPECT_EQ(card->Counters().commands[0x03], static_cast<uint64_t>(reads)) << "read twice";
      EXPECT_THAT(log, HasSubstr("  Compare Flash (Fpga code)\r\n  Data FPGA OK\r\n"
                                 "  PrgFlash Skipped because the flash holds the image\r\n"));
      EXPECT_THAT(log, Not(HasSubstr("Check QEL Base Flash Content")));
      continue;
    }
    if (c.card == Card::kOtherContent || c.card == Card::kStuck) {
      const char* at = c.card == Card::kStuck ? "000100" : "002000";
      // One line says where the flash first differs; the compare stops in that read.
      EXPECT_THAT(log,
                  HasSubstr("  Flash differs from the image at Add 0x" + std::string(at) + "\r\n"));
      const uint64_t compareReads = (c.card == Card::kStuck ? 0x100 : 0x2000) / kCmpChunk + 1;
      EXPECT_EQ(card->Counters().commands[0x03], compareReads + reads);
    } else {
      EXPECT_THAT(log, Not(HasSubstr("Compare Flash")));
    }
    EXPECT_THAT(log, Not(HasSubstr("> Flash")));
    if (c.card != Card::kStuck) {
      EXPECT_TRUE(flash == Programmed());
    }
  }
}

// With /C, /IFDIFF does nothing (a check reads the whole flash anyway); /COND keeps its meaning.
TEST_F(DecisionTest, ACheckIsNotChangedByIfdiff) {
  Prepare(Card::kOtherContent);
  con.AddKey("\r");
  con.AddKey("\x1b");
  ASSERT_TRUE(RunKeepingResult({"/C", "/COND", "/IFDIFF"}));
  EXPECT_EQ(endStatus, 0);
  EXPECT_THAT(result, HasSubstr(": check skipped, the card runs the image's design, pass"));
  EXPECT_THAT(result, HasSubstr("; /IFDIFF not used: it acts only with /F\n"));
}

// An image whose hash is not the approved one is refused before any port is touched; the
// approved one runs; a malformed value is refused before anything is read.
TEST_F(DecisionTest, OnlyTheApprovedImageIsUsed) {
  PrepareImage();
  Sha256 h;
  h.Update(image.data(), image.size());
  const std::string sha = h.HexDigest();
  std::string other = sha;
  other[0] = other[0] == '0' ? '1' : '0';
  RecordingPorts ports;
  SetPorts(&ports);
  // Each refusal waits at its message for a key where a person is at the terminal.
  for (int i = 0; i < 8; ++i) con.AddKey("\r");
  ASSERT_TRUE(RunKeepingResult({"/F", "/SURE", "/SHA256=" + other}));
  EXPECT_EQ(endStatus, 2);
  EXPECT_TRUE(ports.log.empty()) << "the card was touched";
  EXPECT_EQ(result, "QelBas_SPI /F /SURE /SHA256: Fatal error! Image not approved: sha256 " +
                        sha.substr(0, 12) + ", approved " + other.substr(0, 12) + "\n");
  EXPECT_TRUE(Outcome().imageNotApproved);
  EXPECT_FALSE(fs::exists(dir / "QelBas_SPI.log"));

  for (const std::string& bad :
       {std::string("/SHA256"), std::string("/SHA256="), "/SHA256=" + sha.substr(1),
        "/SHA256=" + sha + "0", "/SHA256=" + sha.substr(1) + "g", "/SHA256=" + sha + "/C"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(RunKeepingResult({"/C", bad}));
    EXPECT_EQ(endStatus, 2);
    EXPECT_THAT(result, HasSubstr(": Fatal error! /SHA256= takes the image's SHA-256: 64 "
                                  "hexadecimal digits\n"));
  }
  ASSERT_TRUE(RunKeepingResult({"/SHA256=" + sha, "/SHA256=" + sha}));
  EXPECT_THAT(result, HasSubstr(": Fatal error! /SHA256= given more than once\n"));
  EXPECT_TRUE(ports.log.empty());

  MakeCard();
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& value : {sha, upper}) {
    ASSERT_TRUE(RunKeepingResult({"/F", "/SURE", "/sha256=" + value}));
    EXPECT_EQ(endStatus, 0) << result;
    EXPECT_EQ(Outcome().approvedSha256, sha);
    EXPECT_TRUE(flash == Programmed());
  }
}

// Command lines that mix the new switches with the old ones and with words that are no switch:
// what is listed, what runs, what is noted as not done. The card holds the image and runs it.
TEST_F(DecisionTest, CommandLinesMixingSwitchesAndOtherWords) {
  struct Case {
    std::vector<std::string> args;
    const char* begins;  // the result line's start
    const char* ends;    // its end after the fields ("" for none)
  };
  const std::vector<Case> cases = {
      {{"/plan", "now"}, "QelBas_SPI /PLAN: plan: would program, no /COND", ""},
      {{"/C", "/PLAN"}, "QelBas_SPI /C /PLAN: plan:", "; no check: /C acts only without /PLAN"},
      {{"/PLAN", "/MENU"},
       "QelBas_SPI /MENU /PLAN: plan:",
       "; no menu: /MENU acts only without /PLAN"},
      // Substring matching, as for the other switches: /PLANS still plans.
      {{"/PLANS", "/F"}, "QelBas_SPI /F /PLAN: plan:", ""},
      {{"/F", "/SURE", "/IFDIFF", "X"},
       "QelBas_SPI /F /IFDIFF /SURE: programming skipped, the flash holds the image",
       ""},
      {{"/COND", "/IFDIFF", "/F", "/SURE"},
       "QelBas_SPI /F /COND /IFDIFF /SURE: programming skipped, the flash holds",
       ""},
      {{"/IFDIFF", "/RESET"},
       "QelBas_SPI /IFDIFF /RESET: XT bus reset, done",
       "; /IFDIFF not used: it acts only with /F"},
      // "/F/IFDIFF" holds no "/F ": no reflash.
      {{"/F/IFDIFF", "/SURE", "/RESET"},
       "QelBas_SPI /IFDIFF /SURE /RESET: XT bus reset",
       "; /SURE not used: it acts only with /F; /IFDIFF not used: it acts only with /F"},
      {{"IFDIFF", "PLAN", "/C"}, "QelBas_SPI /C: flash verified, pass", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Prepare(Card::kCurrent);
    ASSERT_TRUE(RunKeepingResult(c.args));
    EXPECT_TRUE(result.starts_with(c.begins)) << result;
    EXPECT_TRUE(result.ends_with(std::string(c.ends) + "\n")) << result;
  }
  // A plan needs nobody at the keyboard, whatever it is given beside.
  EXPECT_EQ(NeedsAPerson("/PLAN /F /MENU "), "");
  EXPECT_NE(NeedsAPerson("/F /IFDIFF "), "");
}

TEST(SwitchNames, TextsThatHoldAnotherAreCaught) {
  using switch_names::KeptApart;
  using switch_names::WellFormed;
  EXPECT_TRUE(switch_names::AllApart());
  EXPECT_FALSE(KeptApart("/CONDX", "/COND"));
  EXPECT_FALSE(KeptApart("/A/F", "/F "));  // with the blank that ends the argument
  EXPECT_FALSE(KeptApart("/X/C", "/C "));
  EXPECT_FALSE(KeptApart("/X/SURE", "/SURE"));
  EXPECT_TRUE(KeptApart("/IFDIFF", "/F "));
  EXPECT_FALSE(WellFormed("/plan"));
  EXPECT_FALSE(WellFormed("/PL AN"));
  EXPECT_FALSE(WellFormed("PLAN"));
  EXPECT_TRUE(WellFormed("/C "));
}
}  // namespace
