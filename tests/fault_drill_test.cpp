// Fault drills: every emulated fault against every run. A failed run is never reported as a
// success, a chip that was not identified is never erased or written by a run that identifies
// first, and each run's log holds its lines.
#include <set>

#include "SimFixture.h"

namespace {
constexpr double kLater = 100'000;

struct Fault {
  const char* name;
  sim::SimCardConfig config;
  bool chipWorks = false;   // the chip itself answers and programs correctly (an unknown part)
  bool alwaysBusy = false;  // status reads show the busy bit for ever: every write times out
};

std::vector<Fault> Faults() {
  std::vector<Fault> f(5);
  f[0].name = "absent";
  f[0].config.absent = true;
  f[0].alwaysBusy = true;
  f[1].name = "noflash";
  f[1].config.noFlash = true;
  f[1].alwaysBusy = true;
  f[2].name = "unknown chip";
  f[2].config.jedecId = 0xEF4018;
  f[2].chipWorks = true;
  f[3].name = "busy";
  f[3].config.neverFinishes = true;
  f[3].alwaysBusy = true;
  f[4].name = "stuck";
  f[4].config.stuckCells = {0x200};
  return f;
}

struct RunKind {
  std::vector<std::string> args;
  const char* menuKey;  // nullptr for the unattended runs
  const char* log;
  bool identifiesFirst;
  bool writesFlash;
};

const RunKind kRuns[] = {
    {{"/C"}, nullptr, "QelBas_SPI.log", true, false},
    {{"/F", "/SURE"}, nullptr, "QelBas_SPI.log", true, true},
    {{"/MENU"}, "C", "QelBas_Chk.log", true, false},
    {{"/MENU"}, "L", "QelBas_Prg.log", true, true},
    {{"/MENU"}, "B", "QelBas_All.log", true, true},
    {{"/MENU"}, "A", "QelBas_All.log", false, true},
    {{"/MENU"}, "F", "QelBas_Tst.txt", false, false},
    {{"/MENU"}, "8", "QelBas_Tst.txt", false, false},
};

class DrillTest : public SimTest {};

TEST_F(DrillTest, EveryFaultAgainstEveryRun) {
  JicLayout small;
  small.dataLength = 600;  // three pages: a busy chip times out on each
  PrepareImage(small);
  for (const Fault& fault : Faults()) {
    for (const RunKind& run : kRuns) {
      bool selfTest = run.log == std::string("QelBas_Tst.txt") ||
                      (run.menuKey && run.menuKey == std::string("A"));
      std::string what =
          std::string(fault.name) + " / " + (run.menuKey ? run.menuKey : run.args[0]);
      SCOPED_TRACE(what);
      std::filesystem::remove(dir / run.log);
      MakeCard(fault.config);
      std::string viewerTitle = "File: " + std::string(run.log);
      WatchTexts({viewerTitle, " Update Failure - Do not Reset"});
      double at = con.NowMs();
      if (run.menuKey) con.AddKey(run.menuKey, at);
      if (fault.alwaysBusy && selfTest) {
        // Every page of the test times out; the operator ends the program at the first message.
        con.AddKey(Key::Home, at += kLater);
        EXPECT_TRUE(Run(run.args)) << what;
        EXPECT_EQ(con.PendingScript(), 0u);
        EXPECT_TRUE(textsSeen.empty()) << what;
        EXPECT_EQ(card->Counters().pagePrograms, 0u);
        continue;
      }
      for (int i = 0; i < 12; ++i) con.AddKey(Key::Esc, at += kLater);
      if (run.menuKey) con.AddKey("Q", at += kLater);
      try {
        EXPECT_TRUE(Run(run.args)) << what;
      } catch (const ScriptExhausted&) {
        ADD_FAILURE() << what << ": waits for a key\n" << con.Dump();
        con.ClearScript();
        continue;
      }
      con.ClearScript();
      con.onChange = nullptr;

      bool expectFailure = !(fault.chipWorks && run.log == std::string("QelBas_Tst.txt"));
      // Programming alone (L) learns of damage only through a later check; what it reports is
      // a flash it could not identify.
      if (run.menuKey && run.menuKey == std::string("L"))
        expectFailure = !(fault.config.neverFinishes || !fault.config.stuckCells.empty());
      EXPECT_EQ(textsSeen.count(viewerTitle) == 1, expectFailure) << what;
      bool notice = run.writesFlash && run.log != std::string("QelBas_Tst.txt");
      EXPECT_EQ(textsSeen.count(" Update Failure - Do not Reset") == 1, notice && expectFailure)
          << what;
      if (fault.chipWorks && run.identifiesFirst) {
        EXPECT_EQ(card->Counters().commands[0x06], 0u) << what << ": wrote an unidentified chip";
      }
      std::string log = Log(run.log);
      if (expectFailure) {
        EXPECT_THAT(log, HasSubstr("> ")) << what << "\n" << log;
      }
    }
  }
}
}  // namespace
