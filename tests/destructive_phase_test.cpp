// Stop signals and the flash write: a signal during a write is held back until the flash holds a
// complete image again and it is verified; a write cut short is remembered by its marker.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "SimFixture.h"
#include "app/ResultLine.h"
#include "board/FlashParts.h"
#include "console/DestructivePhase.h"
#include "flash/FlashRewrite.h"
#include "platform/StopSignals.h"

namespace {
using ::testing::EndsWith;
using ::testing::StartsWith;

int giveBackPipe = -1;

// Sends a signal to the process (the real handler takes it) once the card has started its
// first sector erase, and tells whether the marker was there by then.
class SignalAtFirstErase : public PortsInFront {
 public:
  SignalAtFirstErase(sim::SimCard& card, int sig, std::string marker)
      : PortsInFront(card), card_(card), sig_(sig), marker_(std::move(marker)) {}
  bool raised = false;
  bool markerBeforeErase = false;
  // Once the card has taken its first erase, or with atCheck its first read after a page
  // program: the verification of what was written.
  bool atCheck = false;

 private:
  void BeforeAccess() override {
    const sim::SimCounters& counters = card_.Counters();
    if (raised || counters.sectorErases == 0) return;
    if (atCheck && (counters.pagePrograms == 0 || counters.commands[SpiOp::kRead] == 0)) return;
    raised = true;
    markerBeforeErase = std::filesystem::exists(marker_);
    raise(sig_);
  }
  sim::SimCard& card_;
  int sig_;
  std::string marker_;
};

// Watches every access to the card while a command runs: a lift of the flash's protection (the
// tool's status writes come in pairs, lift then set) counts as marked when the marker was on the
// disk and the write's phase ran from its first access on; and counts the phases begun and the
// lifts whose phase ended before the protection was set again.
class WatchLiftedProtection : public PortsInFront {
 public:
  WatchLiftedProtection(sim::SimCard& card, std::string marker)
      : PortsInFront(card), card_(card), marker_(std::move(marker)) {}
  int phases = 0;
  uint64_t lifts = 0;
  uint64_t markedLifts = 0;
  uint64_t phaseEndedWhileLifted = 0;
  uint64_t statusWrites() const { return card_.Counters().commands[SpiOp::kWriteStatus]; }

 private:
  void BeforeAccess() override {
    const bool phase = DestructivePhaseActive();
    if (phase && !inPhase_) ++phases;
    inPhase_ = phase;
    const uint64_t writes = statusWrites();
    const bool lifted = writes % 2 == 1;
    if (writes != seenWrites_) {
      seenWrites_ = writes;
      marked_ = lifted && phase && std::filesystem::exists(marker_);
      if (lifted) ++lifts;
      if (marked_) ++markedLifts;
    } else if (lifted && marked_ && !phase) {
      marked_ = false;
      ++phaseEndedWhileLifted;
    }
  }
  sim::SimCard& card_;
  std::string marker_;
  bool inPhase_ = false;
  bool marked_ = false;
  uint64_t seenWrites_ = 0;
};

class DestructivePhaseTest : public FlashWriteTest {
 protected:
  // A card with one cell that does not program: every reflash fails its verification.
  void MakeStuckCard() {
    sim::SimCardConfig stuck;
    stuck.stuckCells = {0x200};
    MakeCard(stuck);
  }
  // One menu command, and Q once it has long been done (a key that came earlier would stop a
  // self-test).
  void Menu(const std::string& key) {
    con.AddKey(key, con.NowMs());
    con.AddKey("q", con.NowMs() + 3600e3);
    EXPECT_TRUE(Run({"/MENU"}));
  }
};

TEST_F(DestructivePhaseTest, SignalDuringAReflashWaitsForTheVerifiedImage) {
  PrepareImage({.dataLength = 0x14000});  // two sectors
  StopSignals handlers;
  for (int sig : {SIGTERM, SIGHUP}) {
    MakeCard();
    std::fill(flash.begin(), flash.end(), 0x00);
    SignalAtFirstErase ports(*card, sig, Marker());
    SetPorts(&ports);
    WatchTexts({StopSignalName(sig) + " received - stopping once the flash holds a complete image"});
    EXPECT_TRUE(RunKeepingResult({"/F", "/SURE"}));
    ASSERT_TRUE(ports.raised);
    EXPECT_EQ(endStatus, 128 + sig);
    auto want = Programmed();
    std::fill(want.begin() + 0x20000, want.end(), 0x00);  // beyond the image's two sectors
    EXPECT_TRUE(flash == want) << "the write was cut short";
    EXPECT_EQ(textsSeen.size(), 1u) << "the screen did not say that the program stops later";
    const std::string log = Log("QelBas_SPI.log");
    // Said when it came (during programming), and at the end after the verification.
    EXPECT_THAT(log, HasSubstr("> " + StopSignalName(sig) +
                               " received - stopping once the flash holds a complete image\r\n"
                               "  \r\n  \r\n  --- Check QEL Base Flash Content ---"));
    EXPECT_THAT(log, EndsWith("  Data FPGA OK\r\n> Program ended by " + StopSignalName(sig) +
                              ", received during the flash write\r\n"))
        << log;
    EXPECT_THAT(result, HasSubstr("flash programmed and verified, then stopped by " +
                                  StopSignalName(sig) + ", pass"));
    // The marker was written before the first erase and went with the verified image.
    EXPECT_TRUE(ports.markerBeforeErase);
    EXPECT_FALSE(std::filesystem::exists(Marker()));
    EXPECT_TRUE(con.screensAtKeys.empty());
  }
}

// A failed verification ends the write too: the signal held during it ends the program before
// the failure line, the log viewer and the failure notice wait for a key, in true words.
TEST_F(DestructivePhaseTest, ASignalHeldDuringAFailingReflashEndsItBeforeTheFailureScreens) {
  PrepareImage({.dataLength = 0x14000});
  StopSignals handlers;
  MakeStuckCard();
  SignalAtFirstErase ports(*card, SIGALRM, Marker());
  SetPorts(&ports);
  EXPECT_TRUE(RunKeepingResult({"/F", "/SURE", "/RESET"}));
  ASSERT_TRUE(ports.raised);
  EXPECT_EQ(endStatus, 128 + SIGALRM);
  EXPECT_TRUE(con.screensAtKeys.empty()) << "a key was awaited";
  const std::string log = Log("QelBas_SPI.log");
  EXPECT_THAT(log, EndsWith("> Data FPGA Error:1\r\n> Program ended by SIGALRM, received during "
                            "the flash write\r\n"))
      << log;
  EXPECT_THAT(result, HasSubstr("found 1 error, then stopped by SIGALRM, fail, "));
  EXPECT_THAT(result, EndsWith("; no bus reset: /RESET acts only after a passed /F\n"));
  EXPECT_TRUE(std::filesystem::exists(Marker()));
}

// A signal that comes during the verification is told to wait only for the check, and the log
// says that it came then.
TEST_F(DestructivePhaseTest, ASignalDuringTheVerificationWaitsOnlyForTheCheck) {
  PrepareImage({.dataLength = 0x14000});
  StopSignals handlers;
  MakeStuckCard();
  SignalAtFirstErase ports(*card, SIGRTMIN + 3, Marker());
  ports.atCheck = true;
  SetPorts(&ports);
  EXPECT_TRUE(RunKeepingResult({"/F", "/SURE"}));
  ASSERT_TRUE(ports.raised);
  EXPECT_EQ(endStatus, 128 + SIGRTMIN + 3);
  const std::string log = Log("QelBas_SPI.log");
  EXPECT_THAT(log, HasSubstr("> SIGRTMIN+3 received - stopping once the flash has been checked\r\n"));
  EXPECT_THAT(log, EndsWith("> Data FPGA Error:1\r\n> Program ended by SIGRTMIN+3, received "
                            "during the check of the flash written\r\n"))
      << log;
  EXPECT_TRUE(con.screensAtKeys.empty()) << "a key was awaited";
}

// Inside a write a stop signal is only noted, and honoured as the write ends; outside one it
// ends the program at the next check point; a second one before that ends it at once, after the
// terminal's give-back. Run in a child process, which the signal may end.
TEST(StopSignals, HeldInsideAWriteHonouredOutsideOneAndASecondEndsAtOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    giveBackPipe = fds[1];
    StopSignals handlers;
    StopSignals::SetBeforeEnd([] {
      char b = 'g';
      (void)!write(giveBackPipe, &b, 1);
    });
    BeginDestructivePhase();
    raise(SIGUSR1);
    raise(SIGINT);  // the first signal counts
    HonourStopSignal();  // nothing inside the write
    if (!DestructivePhaseActive() || !StopSignalHeld()) _exit(10);
    try {
      EndDestructivePhase();
      _exit(11);
    } catch (const ProgramEnd& end) {
      if (end.status != 128 + SIGUSR1 || end.stopSignal != SIGUSR1 || !end.stopHeld) _exit(12);
    }
    ResetDestructivePhase();
    raise(SIGRTMIN + 3);  // no write any more: kept for the next check point
    if (!StopSignalPending()) _exit(13);
    {
      HoldStopSignals pulse;
      HonourStopSignal();  // held over the pulse
    }
    try {
      HonourStopSignal();
      _exit(14);
    } catch (const ProgramEnd& end) {
      if (end.status != 128 + SIGRTMIN + 3 || end.stopHeld) _exit(15);
    }
    ResetDestructivePhase();
    raise(SIGTERM);
    raise(SIGTERM);  // a second one before the check point: ends here
    _exit(16);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  char given[2] = {};
  EXPECT_EQ(read(fds[0], given, 2), 1) << "the terminal was not given back exactly once";
  close(fds[0]);
}

TEST(StopSignals, ASignalTheProgramWasStartedToIgnoreStaysIgnored) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGHUP, SIG_IGN);
    StopSignals handlers;
    raise(SIGHUP);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A reflash cut short (here: a marker left behind while the FPGA still runs the design) is never
// skipped by /COND, and every screen and log of the card says so until a reflash verifies.
TEST_F(DestructivePhaseTest, AnUnfinishedReflashIsNeverSkippedAndIsSaidUntilOneVerifies) {
  PrepareImage();
  MakeCard();
  Preprogram();
  MakeCard({}, false);
  ASSERT_EQ(card->FpgaId(), 0x3A);
  WriteFile(Marker(), "x");
  flash[0x4000] = 0x00;  // the half-written flash

  con.AddKeys({"\r", "\x1b"});
  EXPECT_TRUE(RunKeepingResult({"/C", "/COND"}));
  std::string log = Log("QelBas_SPI.log");
  EXPECT_THAT(log, StartsWith("Command: /C /COND \r\n \r\n" + std::string(kReflashIncompleteText) +
                              "\r\n \r\n"));
  EXPECT_THAT(log, HasSubstr("Data FPGA Error:1"));
  EXPECT_THAT(result, HasSubstr(", fail, last reflash did not complete"));

  con.ClearScript();
  con.AddKeys({"x"});
  EXPECT_TRUE(RunKeepingResult({}));
  EXPECT_TRUE(SawScreen(kReflashIncompleteText));
  EXPECT_THAT(result, HasSubstr(kReflashIncompleteText));

  con.ClearScript();
  EXPECT_TRUE(RunKeepingResult({"/F", "/SURE", "/COND"}));
  EXPECT_EQ(endStatus, 0);
  EXPECT_TRUE(flash == Programmed());
  EXPECT_THAT(Log("QelBas_SPI.log"), Not(HasSubstr("Skipped")));
  EXPECT_FALSE(std::filesystem::exists(Marker()));
  EXPECT_THAT(result, Not(HasSubstr("did not complete")));
}

// Every command that writes the flash writes the marker and begins its phase before it lifts
// the protection, and keeps both until the protection is set again; a command made of several
// writes (the menu's test, programming and check) is one phase, which its nested self-test does
// not end early. A load of nothing lifts and sets the protection and leaves no marker.
TEST_F(DestructivePhaseTest, EveryWriteLiftsTheProtectionOnlyUnderItsMarker) {
  PrepareImage({.dataLength = 0x14000});
  WriteFile(dir / "some.bin", std::string(300, '\x5A'));
  WriteFile(dir / "none.bin", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> keys;  // "=text" types the line text and Enter
    int phases;
    bool markerKept;  // no verified image ends the command
  };
  const std::vector<Case> cases = {
      {"reflash", {"/F", "/SURE"}, {}, 1, false},
      {"menu test, programming and check", {"/MENU"}, {"a"}, 1, false},
      {"menu programming and check", {"/MENU"}, {"b"}, 1, false},
      {"menu programming", {"/MENU"}, {"l"}, 1, true},
      {"menu self-test", {"/MENU"}, {"f"}, 1, true},
      {"dump byte write", {"/MENU"}, {"u", "w", "=1f", "q"}, 1, true},
      {"dump load", {"/MENU"}, {"u", "l", "=" + (dir / "some.bin"), "=10000", "q"}, 1, true},
      {"dump load of nothing",
       {"/MENU"},
       {"u", "l", "=" + (dir / "none.bin"), "=10000", "q"},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Marker());
    MakeCard();
    WatchLiftedProtection watch(*card, Marker());
    SetPorts(&watch);
    con.ClearScript();
    for (const std::string& k : c.keys) {
      if (k.starts_with("="))
        con.Type(k.substr(1));
      else
        con.AddKey(k);
    }
    // Q once the command has long been done (a key that came earlier would stop a self-test).
    if (!c.keys.empty()) con.AddKey("q", con.NowMs() + 3600e3);
    EXPECT_TRUE(Run(c.args));
    SetPorts(card.get());
    EXPECT_GE(watch.lifts, 1u);
    EXPECT_EQ(watch.markedLifts, c.phases != 0 ? watch.lifts : 0u)
        << "the protection was lifted before the marker and the phase";
    EXPECT_EQ(watch.phaseEndedWhileLifted, 0u);
    EXPECT_EQ(watch.statusWrites(), 2 * watch.lifts) << "the protection was left lifted";
    EXPECT_EQ(watch.phases, c.phases);
    EXPECT_EQ(std::filesystem::exists(Marker()), c.markerKept);
  }
}

// A reflash whose verification fails keeps the marker; so does a write that is not a verified
// reflash (the menu's load without check, the self-test).
TEST_F(DestructivePhaseTest, OnlyAVerifiedReflashRemovesTheMarker) {
  PrepareImage();
  MakeStuckCard();
  con.AddKeys({"\r", "\x1b", "\r"});
  EXPECT_TRUE(Run({"/F", "/SURE"}));
  EXPECT_EQ(endStatus, 1);
  EXPECT_TRUE(std::filesystem::exists(Marker()));

  MakeCard();
  con.ClearScript();
  EXPECT_TRUE(Run({"/F", "/SURE"}));
  EXPECT_FALSE(std::filesystem::exists(Marker()));

  con.ClearScript();
  Menu("l");
  EXPECT_TRUE(std::filesystem::exists(Marker())) << "programmed without a check";
  con.ClearScript();
  Menu("b");
  EXPECT_FALSE(std::filesystem::exists(Marker()));
  con.ClearScript();
  Menu("f");
  EXPECT_TRUE(std::filesystem::exists(Marker())) << "the self-test left random data";
}

}  // namespace
