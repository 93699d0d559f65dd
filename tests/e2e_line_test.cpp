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
