// End to end with no terminal, as a boot-time unit, cron, SSH without a terminal or a fleet tool
// runs the tool: a session of its own, standard input /dev/null, no TERM, standard output and
// standard error read through pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "Detached.h"
#include "FieldFolder.h"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;
constexpr int kLong = 180000;  // ms; only a failing run (or one through the port trap) waits long

// The fields after the verdict, as a finished reflash or check of the folder's image has them.
std::string Fields(const FieldFolder& f, const char* card) {
  return std::string(", card design ") + card + ", image design 0x3A, image sha256 " +
         Sha12(f.image) + ", log QelBas_SPI.log";
}

bool HasControlBytes(const std::string& text) {
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
  return false;
}

TEST(NoTerminal, ReflashSaysItsProgressThenTheConditionalRunsSkipAndACheckPasses) {
  FieldFolder f(QELBAS_SIM_EXE, 0x10000 + 0x100);  // two sectors
  Detached reflash(f.dir.Path(), "./QelBas_SPI_sim /F /SURE /RESET");
  ASSERT_EQ(reflash.Finish(), 0) << reflash.out << reflash.err;
  EXPECT_EQ(reflash.err, "");
  EXPECT_FALSE(HasControlBytes(reflash.out)) << reflash.out;
  const std::string& out = reflash.out;
  size_t at = 0;
  for (const char* line :
       {"QEL Base Reflash (1.5):\n", " Current FPGA ID: 0xFF\n",
        "   Do not Power Off -> Unit will be unusable", "\nErase sector: 000000\n",
        "\nErase sector: 010000\n", "\nData FPGA OK\n", "\nXT Bus Reset\n"}) {
    size_t next = out.find(line, at);
    ASSERT_NE(next, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = next;
  }
  EXPECT_EQ(reflash.LastLine(),
            "QelBas_SPI /F /SURE /RESET: flash programmed and verified, XT bus reset, pass" +
                Fields(f, "0xFF"));

  Detached skip(f.dir.Path(), "./QelBas_SPI_sim /C /COND");
  ASSERT_EQ(skip.Finish(), 0) << skip.out << skip.err;
  EXPECT_THAT(skip.out, HasSubstr("\nChkFlash Skipped because RbfID is the same\n"));
  EXPECT_EQ(skip.LastLine(),
            "QelBas_SPI /C /COND: check skipped, the card runs the image's design, pass" +
                Fields(f, "0x3A"));

  // A word that holds no switch: named on standard error and on the result line; the run goes on.
  Detached check(f.dir.Path(), "./QelBas_SPI_sim /c /RSET");
  ASSERT_EQ(check.Finish(), 0) << check.out << check.err;
  EXPECT_EQ(check.err, "QelBas_SPI: not understood: /RSET\n");
  EXPECT_EQ(check.LastLine(),
            "QelBas_SPI /C: flash verified, pass" + Fields(f, "0x3A") + "; not understood: /RSET");
}

TEST(NoTerminal, AStuckCellFailsWithItsMismatchOnStandardOutputAndNoBusReset) {
  FieldFolder f(QELBAS_SIM_EXE, 0x1000);
  Detached run(f.dir.Path(), "./QelBas_SPI_sim /F /SURE /RESET",
               {{"QELBAS_SIM_FAULTS", "stuck=100"}});
  ASSERT_EQ(run.Finish(), 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("\nData at Add 0x000100:  Exp=0x3A -  Rd=0xFF\n"));
  EXPECT_THAT(run.out, HasSubstr("\nLog of this run: " + fs::canonical(f.dir.Path()).string() +
                                 "/QelBas_SPI.log\n"));
  EXPECT_THAT(run.out, HasSubstr("   Update Failure - Do not Reset or Switch Off Unit"));
  EXPECT_THAT(run.out, Not(HasSubstr("XT Bus Reset")));
  EXPECT_EQ(run.LastLine(),
            "QelBas_SPI /F /SURE /RESET: flash programming and verification found 1 error, fail, "
            "last reflash did not complete" +
                Fields(f, "0xFF") + "; no bus reset: /RESET acts only after a passed /F");
  EXPECT_THAT(ReadFile(f.dir / "QelBas_SPI.log"), HasSubstr("> Data at Add 0x000100:"));
}

TEST(NoTerminal, ABusyFlashEndsTheRunByItselfAtItsTimeOutMessage) {
  FieldFolder f(QELBAS_SIM_EXE, 0x1000);
  Detached run(f.dir.Path(), "./QelBas_SPI_sim /F /SURE", {{"QELBAS_SIM_FAULTS", "busy"}});
  ASSERT_EQ(run.Finish(), 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(" time out!\n"));
  EXPECT_TRUE(run.LastLine().starts_with("QelBas_SPI /F /SURE: ended at the message \"PrgSpi_"))
      << run.out;
}

// Nothing answers as a known flash: the line says so rather than count it as a mismatch, and
// the flash is left as it was.
TEST(NoTerminal, AFlashThatIsNotIdentifiedIsSaidSoAndLeftUntouched) {
  FieldFolder f(QELBAS_SIM_EXE, 0x1000);
  const std::string before(4 << 20, '\x5A');
  WriteFile(f.FlashPath(), before);
  Detached run(f.dir.Path(), "./QelBas_SPI_sim /F /SURE", {{"QELBAS_SIM_FAULTS", "noflash"}});
  ASSERT_EQ(run.Finish(), 1) << run.out << run.err;
  EXPECT_EQ(run.LastLine(),
            "QelBas_SPI /F /SURE: reflash not done, the flash was not identified, fail" +
                Fields(f, "0xFF"));
  EXPECT_TRUE(ReadFile(f.FlashPath()) == before);
}

TEST(NoTerminal, SelectionsThatWouldAskAreRefusedTouchingNothingAndNoSwitchListsTheSwitches) {
  FieldFolder f(QELBAS_SIM_EXE, 0x1000);
  const std::string before(4 << 20, '\x5A');
  WriteFile(f.FlashPath(), before);
  for (const char* args : {"/F", "/F /RESET /COND", "/MENU"}) {
    SCOPED_TRACE(args);
    Detached run(f.dir.Path(), std::string("./QelBas_SPI_sim ") + args);
    ASSERT_EQ(run.Finish(), 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("QelBas_SPI: ")) << run.err;
    EXPECT_THAT(run.err, HasSubstr(args[1] == 'F' ? "/F /SURE" : "service menu"));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(f.dir / "QelBas_SPI.log"));
    EXPECT_TRUE(ReadFile(f.FlashPath()) == before) << "the flash was touched";
  }
  Detached usage(f.dir.Path(), "./QelBas_SPI_sim");
  ASSERT_EQ(usage.Finish(), 0) << usage.out << usage.err;
  for (const char* line :
       {"\n QelBas_SPI /C      -> To Check current QelBase FPGA code\n",
        "\n QelBas_SPI /F      -> To Reflash QelBase with selected FPGA + Verify\n",
        "\n QelBas_SPI /RESET  -> XT Bus Reset (Apply new FPGA)\n"}) {
    size_t first = usage.out.find(line);
    EXPECT_NE(first, std::string::npos) << usage.out;
    EXPECT_EQ(usage.out.find(line, first + 1), std::string::npos) << "said twice:\n" << usage.out;
  }
}

// Every file of a folder and its bytes, the emulator's counters aside.
std::map<std::string, std::string> FolderBytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != "stats") files[e.path().filename().string()] = ReadFile(e.path());
  return files;
}
// The emulated card powered up: the emulator keeps the design its FPGA runs beside the flash file
// from the first run on (the usage screen's run, which asks the card nothing else).
void PowerUp(const FieldFolder& f) {
  Detached usage(f.dir.Path(), "./QelBas_SPI_sim");
  ASSERT_EQ(usage.Finish(), 0) << usage.out << usage.err;
}
// The names whose bytes differ, or that came or went.
std::string Changed(const std::map<std::string, std::string>& a,
                    const std::map<std::string, std::string>& b) {
  std::string names;
  for (const auto& [name, bytes] : a)
    if (!b.contains(name) || b.at(name) != bytes) names += name + " ";
  for (const auto& [name, bytes] : b)
    if (!a.contains(name)) names += name + " ";
  return names;
}

// The plan as a fleet tool runs it: on a blank card, on one cut short, on the current one, on one
// that runs the design from other content; it says what a reflash would do and leaves every file
// of the folder (the flash, the design the card runs, no log, no marker) as it was. Then the
// reflash that weighs the content does what the plan said.
TEST(NoTerminal, APlanLeavesTheFolderAsItWasAndTheReflashDoesWhatItSaid) {
  FieldFolder f(QELBAS_SIM_EXE, 0x1000);
  f.FillFlash(4 << 20, 0xFF);
  PowerUp(f);
  const Env stats = {{"QELBAS_SIM_STATS", "stats"}};
  auto plan = [&](const std::string& expected) {
    const auto before = FolderBytes(f.dir.Path());
    Detached run(f.dir.Path(), "./QelBas_SPI_sim /PLAN /IFDIFF /F /SURE /RESET", stats);
    ASSERT_EQ(run.Finish(), 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.LastLine().starts_with("QelBas_SPI /F /IFDIFF /SURE /RESET /PLAN: " + expected))
        << run.LastLine();
    EXPECT_TRUE(run.LastLine().ends_with("; no bus reset: /PLAN writes nothing")) << run.LastLine();
    EXPECT_EQ(Changed(before, FolderBytes(f.dir.Path())), "");
    const std::string counters = ReadFile(f.dir / "stats");
    for (const char* none : {"sector_erases 0\n", "page_programs 0\n"})
      EXPECT_THAT(counters, HasSubstr(none));
    EXPECT_THAT(counters, Not(HasSubstr("cmd_01 ")));  // no status register write
  };
  plan("plan: would program, the flash is blank, done, card design 0xFF");

  Detached reflash(f.dir.Path(), "./QelBas_SPI_sim /IFDIFF /F /SURE /RESET");
  ASSERT_EQ(reflash.Finish(), 0) << reflash.out << reflash.err;
  EXPECT_THAT(reflash.LastLine(), HasSubstr(": flash programmed and verified, programmed because "
                                            "the card does not run the image's design, XT bus "
                                            "reset, pass"));
  WriteFile(f.dir / "QelBas_SPI.incomplete", "x");
  plan("plan: would program, the last reflash did not complete, the flash holds the image, done");
  std::filesystem::remove(f.dir / "QelBas_SPI.incomplete");
  plan("plan: would skip the programming, the flash holds the image, done, card design 0x3A");

  Detached skip(f.dir.Path(), "./QelBas_SPI_sim /IFDIFF /F /SURE");
  ASSERT_EQ(skip.Finish(), 0) << skip.out << skip.err;
  EXPECT_THAT(skip.LastLine(), HasSubstr(": programming skipped, the flash holds the image; flash "
                                         "verified, pass, card design 0x3A"));
  EXPECT_THAT(skip.out, Not(HasSubstr("Check QEL Base Flash Content")));

  // The same design built anew: the card keeps running it, the flash holds other content.
  f.SetFlashByte(0x800, static_cast<uint8_t>(f.FlashByte(0x800) ^ 0x01));
  plan("plan: would program, the flash differs from the image at 0x000800, done, card design 0x3A");
  Detached cond(f.dir.Path(), "./QelBas_SPI_sim /PLAN /COND");
  ASSERT_EQ(cond.Finish(), 0) << cond.out << cond.err;
  EXPECT_THAT(cond.LastLine(), HasSubstr(": plan: would skip the programming, the card runs the "
                                         "image's design, the flash differs from the image at "
                                         "0x000800, so its verification would fail, done"));
  Detached fix(f.dir.Path(), "./QelBas_SPI_sim /COND /IFDIFF /F /SURE");
  ASSERT_EQ(fix.Finish(), 0) << fix.out << fix.err;
  EXPECT_THAT(fix.out, HasSubstr("\nFlash differs from the image at Add 0x000800\n"));
  EXPECT_THAT(fix.LastLine(), HasSubstr(": flash programmed and verified, programmed because the "
                                        "flash differs from the image at 0x000800, pass"));
}

// Only the image of the approved hash is used: another is refused before the card is touched.
TEST(NoTerminal, AnImageThatIsNotTheApprovedOneIsRefusedTouchingNothing) {
  FieldFolder f(QELBAS_SIM_EXE, 0x1000);
  f.FillFlash(4 << 20, 0x5A);
  PowerUp(f);
  Sha256 h;
  h.Update(f.image.data(), f.image.size());
  const std::string sha = h.HexDigest();
  const std::string other = std::string(64, 'a');
  const auto before = FolderBytes(f.dir.Path());
  Detached refused(f.dir.Path(), "./QelBas_SPI_sim /F /SURE /RESET /SHA256=" + other,
                   {{"QELBAS_SIM_STATS", "stats"}});
  ASSERT_EQ(refused.Finish(), 2) << refused.out << refused.err;
  EXPECT_EQ(refused.LastLine(),
            "QelBas_SPI /F /SURE /RESET /SHA256: Fatal error! Image not "
            "approved: sha256 " +
                sha.substr(0, 12) + ", approved aaaaaaaaaaaa");
  EXPECT_THAT(ReadFile(f.dir / "stats"), HasSubstr("port_writes 0\n"));
  // Only the history took the refused run's record, which says why.
  EXPECT_EQ(Changed(before, FolderBytes(f.dir.Path())), "QelBas_SPI.history ");
  const std::string history = ReadFile(f.dir / "QelBas_SPI.history");
  EXPECT_THAT(history, HasSubstr("\"verdict\":\"not started\""));
  EXPECT_THAT(history, HasSubstr("\"approved_sha256\":\"" + other + "\""));
  EXPECT_THAT(history, HasSubstr("\"image_not_approved\":true"));

  Detached approved(f.dir.Path(), "./QelBas_SPI_sim /F /SURE /SHA256=" + sha);
  ASSERT_EQ(approved.Finish(), 0) << approved.out << approved.err;
  EXPECT_THAT(approved.LastLine(), HasSubstr(": flash programmed and verified, pass"));
}

// On the card's clock: the first erase line is out while the later sectors are still to come.
TEST(NoTerminal, TheFirstEraseLineReachesStandardOutputWhileTheCardWorks) {
  FieldFolder f(QELBAS_SIM_EXE, 0x20000 + 0x8000);  // three sectors
  f.FillFlash(4 << 20, 0x00);
  // The 4 MB part with the slowest erase, so that each sector's work lasts long enough.
  Detached run(f.dir.Path(), "./QelBas_SPI_sim /F /SURE",
               {{"QELBAS_SIM_PACE", "1"}, {"QELBAS_SIM_CHIP", "202016"}});
  ASSERT_TRUE(run.ReadUntil("Erase sector: 000000\n")) << run.out << run.err;
  // An erase lands when it completes, so a sector still holding 0x00 has not been erased yet.
  EXPECT_EQ(f.FlashByte(0x20000), 0x00) << "the line came only after the last sector's erase";
  ASSERT_EQ(run.Finish(), 0) << run.out << run.err;
}

#ifdef QELBAS_PORTTRAP_EXE
// The card's executable, unmodified, through the port trap, with no terminal either.
TEST(NoTerminal, TheCardsExecutableThroughThePortTrap) {
  FieldFolder f(QELBAS_HW_EXE, 0x400);
  const std::string trap =
      std::string("ASAN_OPTIONS=detect_leaks=0 '") + QELBAS_PORTTRAP_EXE + "' ./QelBas_SPI ";
  Detached reflash(f.dir.Path(), trap + "/F /SURE /RESET");
  const int status = reflash.Finish();
  if (status != 0 && reflash.err.find("ptrace") != std::string::npos) GTEST_SKIP() << reflash.err;
  ASSERT_EQ(status, 0) << reflash.out << reflash.err;
  EXPECT_THAT(reflash.out, HasSubstr("\nErase sector: 000000\n"));
  EXPECT_EQ(reflash.LastLine(),
            "QelBas_SPI /F /SURE /RESET: flash programmed and verified, XT bus reset, pass" +
                Fields(f, "0xFF"));
  Detached skip(f.dir.Path(), trap + "/C /COND");
  ASSERT_EQ(skip.Finish(), 0) << skip.out << skip.err;
  EXPECT_THAT(skip.LastLine(), HasSubstr("check skipped"));
}
#endif

}  // namespace
