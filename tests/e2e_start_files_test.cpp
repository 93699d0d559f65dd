// What the executables open and create at their start, under conditions a service PC may give
// them: standard streams closed by a wrapper, a statistics file that is no file, a flash file
// left half made by a killed run, a program name that does not exist.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "FieldFolder.h"
#include "PrivateLockFolders.h"
#include "TmuxSession.h"
#include "sim/EmulatedCard.h"

namespace {

constexpr size_t kFlashSize = 4 << 20;  // the emulator's default chip

// The folder's entries, sorted, each followed by a blank.
std::string Listing(const std::string& folder) {
  std::set<std::string> sorted;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    sorted.insert(entry.path().filename().string());
  std::string names;
  for (const std::string& name : sorted) names += name + " ";
  return names;
}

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
      {"fifo", "it is not a regular file"},
      {"folder", "Is a directory"},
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
                                    "written: it is not a regular file\n"));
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
            "Base_3A.jic QelBas_SPI.cfg QelBas_SPI.log QelBas_SPI_sim QelBas_Sim.flash "
            "QelBas_Sim.flash.fpga ");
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
