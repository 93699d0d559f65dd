// End to end on the card's clock: a hang-up, SIGTERM or SIGKILL during a reflash, and a terminal
// that goes away while the program waits for a key. Every check waits for what it expects, up to
// a bound; processes are found only by the id they wrote themselves.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/resource.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "Detached.h"
#include "FieldFolder.h"
#include "PacedCard.h"
#include "PrivateLockFolders.h"
#include "TmuxSession.h"
#include "files/History.h"
#include "support/FlashImage.h"

namespace {
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr int kData = 0x20000 + 0x8000;  // three sectors

// The program started through a shell that leaves its process id in qelbas.pid.
std::string Started(const std::string& args) {
  return "sh -c 'echo $$ > qelbas.pid; exec ./QelBas_SPI_sim " + args + "'";
}

pid_t PidOf(const FieldFolder& f) {
  std::ifstream in(f.dir / "qelbas.pid");
  int pid = 0;
  in >> pid;
  return pid;
}

// Whether the process has ended (a zombie that no parent has collected yet counts as ended).
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The flash holds the whole image window: the data bit-reversed, then erased bytes.
bool FlashHoldsImage(const FieldFolder& f) {
  std::ifstream in(f.FlashPath(), std::ios::binary);
  std::string flash(kData + 0x100, '\0');
  in.read(flash.data(), static_cast<std::streamsize>(flash.size()));
  if (!::FlashHoldsImage(flash, f.image, kData, 75)) return false;  // past the patched header
  for (int k = kData; k < kData + 0x100; ++k)
    if (static_cast<uint8_t>(flash[k]) != 0xFF) return false;
  return true;
}

// The log: the notice when the signal came, and at its end the verification and the stop.
bool LogSaysStopped(const std::string& log, const std::string& signal) {
  const std::string tail =
      "  Data FPGA OK\r\n> Program ended by " + signal + ", received during the flash write\r\n";
  return log.find("> " + signal + " received - stopping once the flash holds a complete image\r\n") !=
             std::string::npos &&
         log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(StopDuringReflash, ATerminalClosedDuringTheFirstEraseLeavesAVerifiedImage) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, kData);
  f.FillFlash(kFlashSize, 0x00);
  TmuxSession s(Started("/F /SURE"), f.dir.Path(), kPaced);
  // The chip erases as it starts the erase: sector 000000 erased, its line not yet shown.
  ASSERT_TRUE(s.WaitFor([&] { return f.FlashByte(0x8000) == 0xFF; }, kLong)) << s.Text();
  const pid_t pid = PidOf(f);
  ASSERT_GT(pid, 0);
  s.CloseTerminal();
  ASSERT_TRUE(s.WaitFor([&] { return Gone(pid); }, kLong)) << "the program did not end";
  EXPECT_TRUE(FlashHoldsImage(f));
  const std::string log = ReadFile(f.dir / "QelBas_SPI.log");
  EXPECT_TRUE(LogSaysStopped(log, "Hang-up (SIGHUP)")) << log;
  EXPECT_FALSE(std::filesystem::exists(f.dir / "QelBas_SPI.incomplete"));
}

TEST(StopDuringReflash, SigtermDuringProgrammingEndsAfterTheVerificationWith143) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, kData);
  f.FillFlash(kFlashSize, 0x00);
  TmuxSession s(Started("/F /SURE"), f.dir.Path(), kPaced);
  ASSERT_TRUE(s.WaitForText("Erase sector: 010000", kLong)) << s.Text();
  ASSERT_EQ(kill(PidOf(f), SIGTERM), 0);
  ASSERT_TRUE(
      s.WaitForText("SIGTERM received - stopping once the flash holds a complete image", kLong))
      << s.Text();
  ASSERT_TRUE(s.WaitForExit(kLong)) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 143);
  EXPECT_TRUE(FlashHoldsImage(f));
  const std::string log = ReadFile(f.dir / "QelBas_SPI.log");
  EXPECT_TRUE(LogSaysStopped(log, "SIGTERM")) << log;
}

// Runs the test's children with the signal's default action, even where the test itself was
// started with it ignored (nohup): a signal a program was started to ignore stays ignored.
class DefaultAction {
 public:
  explicit DefaultAction(int sig) : sig_(sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, &old_);
  }
  ~DefaultAction() { sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

// Waits until done() holds, looking every 10 ms; false after the bound.
template <typename Fn>
bool Await(Fn done, int boundMs = kLong) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration<double, std::milli>(boundMs * TmuxSession::TimeoutFactor());
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The terminal's rows joined: a result line wider than the terminal reads as one again.
std::string Unwrapped(TmuxSession& s) {
  std::string text;
  for (const std::string& row : s.Lines()) text += row;
  return text;
}

// Every signal that would end the program, sent once a reflash run with no terminal has begun
// its write (its marker written, as the program reports just before the first erase): the write and its verification run to their end, the program then ends
// with 128 + n, its log and result line name the signal, and the bus reset asked for is left
// undone and said so. All cases run at once, each on its own card.
TEST(StopDuringReflash, EverySignalThatWouldEndTheProgramWaitsForTheVerifiedImage) {
  struct Case {
    int sig;
    std::string name;
  };
  const std::vector<Case> cases = {
      {SIGHUP, "Hang-up (SIGHUP)"}, {SIGTERM, "SIGTERM"},     {SIGALRM, "SIGALRM"},
      {SIGUSR1, "SIGUSR1"},         {SIGUSR2, "SIGUSR2"},     {SIGVTALRM, "SIGVTALRM"},
      {SIGPROF, "SIGPROF"},         {SIGXCPU, "SIGXCPU"},     {SIGPOLL, "SIGPOLL"},
      {SIGPWR, "SIGPWR"},           {SIGRTMIN + 3, "SIGRTMIN+3"}};
  std::vector<std::unique_ptr<FieldFolder>> folders;
  std::vector<std::unique_ptr<Detached>> runs;
  for (const Case& c : cases) {
    folders.push_back(std::make_unique<FieldFolder>(QELBAS_SIM_EXE, kData));
    folders.back()->FillFlash(kFlashSize, 0x00);
    DefaultAction dfl(c.sig);
    runs.push_back(std::make_unique<Detached>(folders.back()->dir.Path(),
                                              "exec ./QelBas_SPI_sim /F /SURE /RESET",
                                              std::map<std::string, std::string>(
                                                  kPaced.begin(), kPaced.end())));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const FieldFolder& f = *folders[i];
    // A state the program keeps until the verification passes, not a byte the write soon
    // programs again: the marker's whole text.
    ASSERT_TRUE(Await([&] {
      return ReadFile(f.dir / "QelBas_SPI.incomplete").ends_with("empties this file.\r\n");
    })) << cases[i].name;
    ASSERT_EQ(kill(runs[i]->Pid(), cases[i].sig), 0);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const FieldFolder& f = *folders[i];
    Detached& run = *runs[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.Finish(), 128 + c.sig) << run.out << run.err;
    EXPECT_TRUE(FlashHoldsImage(f));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "QelBas_SPI.incomplete"));
    const std::string log = ReadFile(f.dir / "QelBas_SPI.log");
    EXPECT_TRUE(LogSaysStopped(log, c.name)) << log;
    EXPECT_THAT(run.LastLine(),
                AllOf(StartsWith("QelBas_SPI /F /SURE /RESET: flash programmed and verified, then "
                                 "stopped by " +
                                 c.name + ", pass, "),
                      EndsWith(", log QelBas_SPI.log; no bus reset: stopped before it")));
    EXPECT_EQ(run.out.find("XT Bus Reset"), std::string::npos) << run.out;
    Detached check(f.dir.Path(), "exec ./QelBas_SPI_sim /C", {{"QELBAS_SIM_CHIP", "202016"}});
    EXPECT_EQ(check.Finish(), 0) << check.out << check.err;
  }
}

// A file grown to the size limit makes its write fail, which the log reports; the program goes on
// and ends by its outcome, not by SIGXFSZ. The history's record does not fit either: said, and
// not left torn.
TEST(FileSizeLimit, ALogWriteBeyondTheLimitFailsAndTheRunGoesOn) {
  FieldFolder f(QELBAS_SIM_EXE, kData);
  f.FillFlash(kFlashSize, 0x00);  // the emulator's flash exists at its size: nothing grows it
  DefaultAction dfl(SIGXFSZ);
  Detached check(f.dir.Path(), "ulimit -f 1 && exec ./QelBas_SPI_sim /C",
                 {{"QELBAS_SIM_CHIP", "202016"}});
  EXPECT_EQ(check.Finish(), 1) << check.out << check.err;
  EXPECT_THAT(check.out, HasSubstr("Cannot write the log QelBas_SPI.log: "));
  EXPECT_THAT(check.LastLine(), AllOf(HasSubstr("flash check found "),
                                      EndsWith(", fail, card design 0xFF, image design 0x3A, "
                                               "image sha256 " +
                                               Sha12(f.image) +
                                               ", log QelBas_SPI.log (incomplete), history not "
                                               "written: File too large")));
  EXPECT_EQ(std::filesystem::file_size(f.dir / "QelBas_SPI.history"), 0u);
  EXPECT_LE(std::filesystem::file_size(f.dir / "QelBas_SPI.log"), 512u);
}

// Once the write and its verification are over, nothing holds a stop back: SIGTERM at the failed
// verification's failure line ends the program at once, with no key pressed, and the log says
// what happened, no more.
TEST(StopAfterTheWrite, SigtermAtTheFailureLineEndsTheProgramAtOnce) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, kData);
  TmuxSession s(Started("/F /SURE /RESET"), f.dir.Path(), {{"QELBAS_SIM_FAULTS", "stuck=1000"}});
  ASSERT_TRUE(s.WaitForText("Check Flash Content Failed!", kLong)) << s.Text();
  ASSERT_EQ(kill(PidOf(f), SIGTERM), 0);
  ASSERT_TRUE(s.WaitForExit()) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 143);
  const std::string log = ReadFile(f.dir / "QelBas_SPI.log");
  EXPECT_THAT(log, EndsWith("> Data FPGA Error:1\r\n> Program ended by SIGTERM\r\n"));
  EXPECT_THAT(log, Not(HasSubstr("stopping once")));
  EXPECT_THAT(log, Not(HasSubstr("received during")));
  EXPECT_THAT(Unwrapped(s), HasSubstr("QelBas_SPI /F /SURE /RESET: flash programming and "
                                      "verification found 1 error, stopped by SIGTERM, fail, "));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "QelBas_SPI.incomplete"));
}

// Outside a write a stop ends the program where it waits, and its result line is still left.
TEST(StopAfterTheWrite, SigtermAtTheUsageScreenLeavesTheResultLine) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  TmuxSession s(Started(""), f.dir.Path());
  ASSERT_TRUE(s.WaitForText("QelBas_SPI /RESET  ->", kLong)) << s.Text();
  ASSERT_EQ(kill(PidOf(f), SIGTERM), 0);
  ASSERT_TRUE(s.WaitForExit()) << s.Text();
  EXPECT_EQ(s.ExitStatus(), 143);
  EXPECT_THAT(Unwrapped(s), HasSubstr("QelBas_SPI: stopped by SIGTERM, done, card design 0xFF, "));
}

// With the hang-up ignored, a key wait notices that the terminal has gone and ends the program
// (status 1) instead of waiting on it for ever with the card locked.
TEST(LostTerminal, WithTheHangUpIgnoredTheMenuEndsOnceTheTerminalIsGone) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  TmuxSession s("trap '' HUP; " + Started("/MENU") + "; echo $? > qelbas.status", f.dir.Path());
  ASSERT_TRUE(s.WaitForText("<B> Prg + Chk", kLong)) << s.Text();
  const pid_t pid = PidOf(f);
  ASSERT_GT(pid, 0);
  s.CloseTerminal();
  ASSERT_TRUE(s.WaitFor([&] { return Gone(pid); })) << "the program still waits";
  std::string status;
  ASSERT_TRUE(s.WaitFor([&] {
    status = ReadFile(f.dir / "qelbas.status");
    return !status.empty();
  }));
  EXPECT_EQ(status, "1\n");
}

// With the hang-up ignored a terminal closed during the write does not stop it either: the write
// and its verification run to their end, and the first wait after them (the failed
// verification's failure line) ends the program.
TEST(LostTerminal, ATerminalClosedDuringTheWriteLeavesTheRunToEndByItself) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, kData);
  f.FillFlash(kFlashSize, 0x00);
  TmuxSession::Env env = kPaced;
  env.push_back({"QELBAS_SIM_FAULTS", "stuck=1000"});
  TmuxSession s("trap '' HUP; " + Started("/F /SURE") + "; echo $? > qelbas.status", f.dir.Path(),
                env);
  ASSERT_TRUE(s.WaitFor([&] { return f.FlashByte(0x8000) == 0xFF; }, kLong)) << s.Text();
  const pid_t pid = PidOf(f);
  s.CloseTerminal();
  ASSERT_TRUE(s.WaitFor([&] { return Gone(pid); }, kLong)) << "the program did not end";
  std::string status;
  ASSERT_TRUE(s.WaitFor([&] {
    status = ReadFile(f.dir / "qelbas.status");
    return !status.empty();
  }));
  EXPECT_EQ(status, "1\n");
  EXPECT_EQ(f.FlashByte(kData), 0xFF) << "the write did not reach its last sector";
  const std::string log = ReadFile(f.dir / "QelBas_SPI.log");
  EXPECT_THAT(log, EndsWith("> Data FPGA Error:1\r\n"));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "QelBas_SPI.incomplete"));
}

// SIGKILL cannot be held back: the flash stays half-written while the FPGA still runs the old
// design. The marker the reflash left makes the next conditional reflash program and verify.
TEST(StopDuringReflash, AReflashKilledPartWayIsRepairedByTheNextConditionalOne) {
  SKIP_WITHOUT_TMUX();
  FieldFolder f(QELBAS_SIM_EXE, kData);
  {
    TmuxSession first("./QelBas_SPI_sim /F /SURE /RESET", f.dir.Path(),
                      {{"QELBAS_SIM_CHIP", "202016"}});
    ASSERT_TRUE(first.WaitForExit(kLong)) << first.Text();
    ASSERT_EQ(first.ExitStatus(), 0);
  }
  {
    TmuxSession killed(Started("/F /SURE"), f.dir.Path(), kPaced);
    ASSERT_TRUE(killed.WaitForText("Erase sector: 010000", kLong)) << killed.Text();
    const pid_t pid = PidOf(f);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(killed.WaitFor([&] { return Gone(pid); }, kLong));
  }
  EXPECT_FALSE(FlashHoldsImage(f));
  ASSERT_TRUE(std::filesystem::exists(f.dir / "QelBas_SPI.incomplete"));
  // The history shows the write cut short: its started record has no end after it.
  const std::string cutShort = "/F /SURE  reflash cut short while writing the flash (no end recorded)";
  EXPECT_THAT(RunCommand("cd '" + f.dir.Path() + "' && ./QelBas_SPI_sim /HISTORY").output,
              HasSubstr(cutShort));
  TmuxSession next("./QelBas_SPI_sim /F /SURE /COND", f.dir.Path(),
                   {{"QELBAS_SIM_CHIP", "202016"}});
  ASSERT_TRUE(next.WaitForExit(kLong)) << next.Text();
  EXPECT_EQ(next.ExitStatus(), 0);
  const std::string log = ReadFile(f.dir / "QelBas_SPI.log");
  EXPECT_NE(log.find("The last reflash did not complete"), std::string::npos) << log;
  EXPECT_NE(log.find("Current FPGA ID: 0x3A"), std::string::npos) << "the design was not kept";
  EXPECT_EQ(log.find("Skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("  Data FPGA OK"), std::string::npos) << log;
  EXPECT_TRUE(FlashHoldsImage(f));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "QelBas_SPI.incomplete"));
  // The next run's record names it, and /HISTORY still shows it between the two reflashes.
  std::vector<HistoryEntry> entries;
  std::string why;
  ASSERT_TRUE(ReadHistory(f.dir / kHistoryName, entries, why)) << why;
  ASSERT_NE(LastRecord(entries), nullptr);
  const JsonRecord& last = LastRecord(entries)->record;
  EXPECT_TRUE(last.at("reflash_incomplete_before").boolean);
  EXPECT_FALSE(last.at("reflash_incomplete").boolean);
  EXPECT_THAT(last.at("last_cut_short").text, HasSubstr("\"job\":\"reflash\""));
  const std::string history =
      RunCommand("cd '" + f.dir.Path() + "' && ./QelBas_SPI_sim /HISTORY").output;
  EXPECT_THAT(history, HasSubstr(cutShort));
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 3) << history;
}

}  // namespace
