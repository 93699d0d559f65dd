// What the executables open and create at their start, under conditions a service PC may give
// them: standard streams closed by a wrapper, a statistics file that is no file, a flash file
// left half made by a killed run, a program name that does not exist.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "FieldFolder.h"
#include "PlantedFiles.h"
#include "PrivateLockFolders.h"
#include "TmuxSession.h"
#include "sim/EmulatedCard.h"

namespace {

constexpr size_t kFlashSize = 4 << 20;  // the emulator's default chip
constexpr const char* kReflashName = "QelBas_SPI.incomplete";

// Nothing the program says may land in a file it opened: with standard output or error closed,
// the flash file would otherwise take its number and the FPGA header its messages.
TEST(StartFiles, AClosedStandardStreamNeverLandsInTheFlash) {
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  f.FillFlash(kFlashSize, 0xA5);
  const std::string flash = ReadFile(f.FlashPath());
  // No terminal: the refusal goes to standard error.
  for (const char* closing : {"2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    RunCommand("cd '" + f.dir.Path() + "' && setsid -w ./QelBas_SPI_sim /C </dev/null " +
               closing);
    EXPECT_TRUE(ReadFile(f.FlashPath()) == flash);
  }
  // A terminal: the result line goes to standard output (the emulator's folder would take
  // descriptor 0, its flash file 1).
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession s("./QelBas_SPI_sim /RESET <&- >&-; echo \"status $?\"", f.dir.Path());
  ASSERT_TRUE(s.WaitForText("status 0", 30000)) << s.Text();
  EXPECT_TRUE(ReadFile(f.FlashPath()) == flash);
}

// The counters are written like a log: only into a regular file, never waiting on a FIFO; what
// cannot be written is said.
TEST(StartFiles, TheStatisticsFileIsOnlyEverAPlainFile) {
  TempFolder dir;
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  std::filesystem::create_directory("folder");
  std::filesystem::create_symlink("missing", "dangling");
  const std::pair<const char*, const char*> refused[] = {
      {"fifo", "it is a FIFO"},
      {"folder", "it is a folder"},
      {"dangling", "it is a symbolic link"},
      {"nofolder/stats.txt", "No such file or directory"},
  };
  for (const auto& [path, why] : refused) {
    std::string error;
    EXPECT_FALSE(sim::WriteWholeFile(path, "x\n", error)) << path;
    EXPECT_EQ(error, why) << path;
  }
  EXPECT_FALSE(std::filesystem::exists("missing"));
  WriteFile("stats.txt", std::string(100, 'o'));
  std::string error;
  EXPECT_TRUE(sim::WriteWholeFile("stats.txt", "x\n", error)) << error;
  EXPECT_EQ(ReadFile("stats.txt"), "x\n");

  // The emulator ends with the FIFO named and says why there are no counters.
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  ASSERT_EQ(mkfifo((f.dir / "stats.fifo").c_str(), 0644), 0);
  const CommandResult run = RunCommand("cd '" + f.dir.Path() +
                                       "' && QELBAS_SIM_STATS=stats.fifo timeout 120 setsid -w "
                                       "./QelBas_SPI_sim /C </dev/null >/dev/null");
  EXPECT_NE(run.status, 124) << "waited on the FIFO";
  EXPECT_THAT(run.output, HasSubstr("QelBas_SPI_sim: QELBAS_SIM_STATS: stats.fifo: counters not "
                                    "written: it is a FIFO\n"));
}

// A run killed while it made the flash file leaves its part file; the next start removes it and
// makes the flash file whole.
TEST(StartFiles, AFlashFileLeftHalfMadeIsRemovedAtTheNextStart) {
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  WriteFile(f.FlashPath() + ".part", std::string(1000, '\0'));
  RunCommand("cd '" + f.dir.Path() + "' && setsid -w ./QelBas_SPI_sim /C </dev/null >/dev/null");
  EXPECT_FALSE(std::filesystem::exists(f.FlashPath() + ".part"));
  const std::string flash = ReadFile(f.FlashPath());
  EXPECT_EQ(flash.size(), kFlashSize);
  EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
  // Made without a name until whole: nothing else is left in the folder.
  // (the log and the emulated FPGA's running design are the run's own).
  EXPECT_EQ(Listing(f.dir.Path()),
            "Base_3A.jic QelBas_SPI.cfg QelBas_SPI.history QelBas_SPI.log QelBas_SPI_sim "
            "QelBas_Sim.flash QelBas_Sim.flash.fpga QelBas_Sim.lock ");
}

// Every name the tool and the emulator write or read, with each kind of thing another user may
// put there: nothing is written behind it, nothing waits on it, and the run says which file it
// refused and why. All rows run at once, each in a folder of its own.
TEST(StartFiles, NothingIsWrittenThroughOrWaitedOnAtAnyName) {
  struct Name {
    const char* name;
    const char* args;
    std::string said;  // what the output says; "%" stands for the refusal
    int status;
  };
  const Name names[] = {
      {"QelBas_SPI.log", "/C", "log QelBas_SPI.log (not written)", 0},
      {"QelBas_SPI.incomplete", "/F /SURE", ", pass, reflash not remembered: %, card", 0},
      {"QelBas_Sim.flash", "/C", "QelBas_Sim.flash: cannot open: %\n", 2},
      {"QelBas_Sim.flash.fpga", "/C", "flash verified, pass", 0},
      {"QelBas_Sim.flash.fpga.new", "/C", "flash verified, pass", 0},
      {"QelBas_Sim.stats", "/C", "QELBAS_SIM_STATS: QelBas_Sim.stats: counters not written: %\n", 0},
      {"QelBas_Sim.lock", "/C", "QelBas_Sim.lock: %\n", 2},
      {"QelBas_SPI.history", "/C", ", log QelBas_SPI.log, history not written: %\n", 0},
      {"QelBas_SPI.cfg", "/C", "", 2},
      {"Base_3A.jic", "/C", "", 2},
  };
  struct Row {
    const Name& name;
    const Planted& kind;
    std::unique_ptr<FieldFolder> folder;
  };
  std::vector<Row> rows;
  std::string command;
  const std::string victim(kFlashSize, 'v');  // a flash file's size: only the refusal can stop it
  // A card programmed before, so that a check that reaches the flash passes.
  FieldFolder programmed(QELBAS_SIM_EXE, 0x200);
  RunCommand("cd '" + programmed.dir.Path() + "' && setsid -w ./QelBas_SPI_sim /F /SURE </dev/null");
  for (const Name& n : names) {
    for (const Planted& p : PlantedKinds()) {
      auto f = std::make_unique<FieldFolder>(QELBAS_SIM_EXE, 0x200);
      for (const char* file : {"QelBas_Sim.flash", "QelBas_Sim.flash.fpga"})
        std::filesystem::copy_file(programmed.dir / file, f->dir / file);
      WriteFile(f->dir / "victim", victim);
      Unplant(f->dir / n.name);
      if (!Plant(p, f->dir / n.name, f->dir / "victim")) continue;
      command += "(cd '" + f->dir.Path() + "' && QELBAS_SIM_STATS=QelBas_Sim.stats timeout 120 " +
                 "setsid -w ./QelBas_SPI_sim " + n.args + " </dev/null >out.txt 2>&1; " +
                 "echo $? >status.txt) &\n";
      rows.push_back({n, p, std::move(f)});
    }
  }
  RunCommand(command + "wait");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name.name) + ", " + row.kind.kind);
    const FieldFolder& f = *row.folder;
    const std::string output = ReadFile(f.dir / "out.txt");
    EXPECT_EQ(ReadFile(f.dir / "status.txt"), std::to_string(row.name.status) + "\n") << output;
    std::string said = row.name.said;
    if (const size_t at = said.find('%'); at != std::string::npos)
      said.replace(at, 1, row.kind.refusal);
    EXPECT_THAT(output, HasSubstr(said));
    EXPECT_TRUE(ReadFile(f.dir / "victim") == victim) << "written behind the name";
    // A hard link at the marker is a plain file of that name: a verified reflash removes it.
    if (std::string(row.kind.kind) != "hard link" || row.name.name != std::string(kReflashName)) {
      EXPECT_TRUE(StillPlanted(row.kind, f.dir / row.name.name));
    }
  }
}

// A tool folder that cannot be written (a read-only root): the reflash goes ahead, programs and
// verifies, and says that it would not be remembered.
TEST(StartFiles, AReadOnlyFolderReflashesAndSaysItIsNotRemembered) {
  FieldFolder f(QELBAS_SIM_EXE, 0x200);
  TempFolder card;
  std::string run = "cd '" + f.dir.Path() + "' && QELBAS_SIM_FLASH='" + (card / "card.flash") +
                    "' timeout 120 setsid -w ./QelBas_SPI_sim /F /SURE </dev/null";
  if (geteuid() == 0) {
    // Root writes any folder it may: a read-only mount, seen only by this run.
    if (RunCommand("unshare -m true").status != 0) GTEST_SKIP() << "no mount namespace here";
    run = "unshare -m --propagation private sh -c \"mount --bind '" + f.dir.Path() + "' '" +
          f.dir.Path() + "' && mount -o remount,bind,ro '" + f.dir.Path() + "' && " + run + "\"";
  } else {
    chmod(f.dir.Path().c_str(), 0555);
  }
  const CommandResult reflash = RunCommand(run);
  chmod(f.dir.Path().c_str(), 0755);
  EXPECT_EQ(reflash.status, 0) << reflash.output;
  EXPECT_THAT(reflash.output, HasSubstr("flash programmed and verified, pass, reflash not "
                                        "remembered: "));
  EXPECT_THAT(reflash.output, HasSubstr("Reflash not remembered - QelBas_SPI.incomplete: "));
  EXPECT_FALSE(std::filesystem::exists(f.dir / kReflashName));
  const CommandResult check =
      RunCommand("cd '" + f.dir.Path() + "' && QELBAS_SIM_FLASH='" + (card / "card.flash") +
                 "' setsid -w ./QelBas_SPI_sim /C </dev/null");
  EXPECT_THAT(check.output, HasSubstr("flash verified, pass"));
}

#ifdef QELBAS_PORTTRAP_EXE
// A program the trap cannot run is said as such before the emulated card is set up: no flash
// file is made for it.
TEST(StartFiles, ThePortTrapChecksItsProgramBeforeMakingAnything) {
  TempFolder dir;
  for (const char* program : {"./QelBas_SPI", "nofolder/QelBas_SPI", "no-such-program-here"}) {
    SCOPED_TRACE(program);
    const CommandResult run = RunCommand(std::string("'") + QELBAS_PORTTRAP_EXE + "' " + program);
    EXPECT_EQ(run.status, 127);
    EXPECT_EQ(run.output, std::string("qelbas_porttrap: ") + program +
                              ": cannot run: No such file or directory\n");
    EXPECT_EQ(Listing(dir.Path()), "");
  }
  // A folder is no program either.
  std::filesystem::create_directory("folder");
  const CommandResult run = RunCommand(std::string("'") + QELBAS_PORTTRAP_EXE + "' ./folder");
  EXPECT_EQ(run.status, 127);
  EXPECT_THAT(run.output, HasSubstr("./folder: cannot run: Permission denied"));
  EXPECT_EQ(Listing(dir.Path()), "folder ");
}
#endif

}  // namespace
