// The emulator's environment settings and its flash file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "board/FlashParts.h"
#include "files/SafeOpen.h"
#include "sim/EmulatedCard.h"
#include "sim/FlashFile.h"
#include "sim/SimSettings.h"

namespace {
using ::testing::HasSubstr;

// Turns settings text into a card configuration and checks the file that keeps the flash array,
// including the ways each must refuse. Parse feeds the parser a map instead of the process
// environment; the tests that need real variables set and unset them around a single call. The
// fixture gives each flash file test its own directory, where the file is opened, changed through
// its data pointer and looked at again from outside. Tests whose subject may kill the process fork
// a child and judge it by its exit status.
bool Parse(const std::map<std::string, std::string>& env, sim::SimSettings& out,
           std::string& error) {
  auto lookup = [&](const char* name) -> const char* {
    // A name missing from the map gives a null pointer, as getenv does for an unset variable. The
    // other pointers lead into the map's own strings, so they hold only while the map lives.
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  return sim::ParseSimSettings(lookup, "/opt/qelbas", out, error);
}

TEST(SimSettings, DefaultsWithNothingSet) {
  sim::SimSettings s;
  std::string error;
  ASSERT_TRUE(Parse({}, s, error)) << error;
  EXPECT_EQ(s.flashPath, "/opt/qelbas/QelBas_Sim.flash");
  EXPECT_EQ(s.statsPath, "");
  EXPECT_EQ(s.card.jedecId, kW25Q32.Id());
  EXPECT_FALSE(s.card.fpgaIdOverride);
  EXPECT_FALSE(s.card.absent || s.card.noFlash || s.card.neverFinishes);
  EXPECT_TRUE(s.card.stuckCells.empty());
  EXPECT_FALSE(s.pace);
}

TEST(SimSettings, GoodValuesAreTaken) {
  sim::SimSettings s;
  std::string error;
  // The values also vary the accepted spelling: lower-case hex, a space after a comma, a stuck
  // address with and without 0x. FFFFFF is the last byte of this 16 MB chip and would lie outside
  // the default 4 MB one.
  ASSERT_TRUE(Parse({{"QELBAS_SIM_CHIP", "20ba18"},
                     {"QELBAS_SIM_FPGA_ID", "5a"},
                     {"QELBAS_SIM_FAULTS", "busy, noflash,absent,stuck=FFFFFF,stuck=0x10"},
                     {"QELBAS_SIM_FLASH", "/tmp/x.flash"},
                     {"QELBAS_SIM_STATS", "/tmp/stats.txt"},
                     {"QELBAS_SIM_PACE", "1"}},
                    s, error))
      << error;
  EXPECT_EQ(s.card.jedecId, kN25Q128.Id());
  EXPECT_EQ(s.card.fpgaIdOverride, 0x5A);
  EXPECT_TRUE(s.card.absent && s.card.noFlash && s.card.neverFinishes);
  EXPECT_EQ(s.card.stuckCells, (std::vector<uint32_t>{0xFFFFFF, 0x10}));
  EXPECT_EQ(s.flashPath, "/tmp/x.flash");
  EXPECT_EQ(s.statsPath, "/tmp/stats.txt");
  EXPECT_TRUE(s.pace);
  // The settings object is reused with pace still true from the parse above, so "0" has to turn it
  // off, not merely leave it alone.
  ASSERT_TRUE(Parse({{"QELBAS_SIM_PACE", "0"}}, s, error)) << error;
  EXPECT_FALSE(s.pace);
}

TEST(SimSettings, BadValuesAreRefusedNamingTheVariable) {
  // The last identifier byte is the capacity as a power of two: 0x16 is 4 MB, 0x18 is 16 MB, and
  // 0x19 would be 32 MB. Without a chip setting the limit is 4 MB, so 3FFFFF is the last valid
  // stuck address and 400000 the first bad one.
  const std::pair<const char*, const char*> cases[] = {
      {"QELBAS_SIM_CHIP", "EF401"},      {"QELBAS_SIM_CHIP", "EF40166"},
      {"QELBAS_SIM_CHIP", "EF40G6"},     {"QELBAS_SIM_CHIP", "EF4019"},  // over 16 MB
      {"QELBAS_SIM_CHIP", "EF400F"},     {"QELBAS_SIM_CHIP", " EF4016"},
      {"QELBAS_SIM_FPGA_ID", "5"},       {"QELBAS_SIM_FPGA_ID", "5AB"},
      {"QELBAS_SIM_FPGA_ID", "x1"},      {"QELBAS_SIM_FAULTS", "slow"},
      {"QELBAS_SIM_FAULTS", "busy,"},    {"QELBAS_SIM_FAULTS", "stuck="},
      {"QELBAS_SIM_FAULTS", "stuck=zz"}, {"QELBAS_SIM_FAULTS", "stuck=400000"},  // past 4 MB
      {"QELBAS_SIM_PACE", "2"},          {"QELBAS_SIM_PACE", "yes"},
      {"QELBAS_SIM_PACE", " 1"},         {"QELBAS_SIM_PACE", "01"},
  };
  for (const auto& [name, value] : cases) {
    sim::SimSettings s;
    std::string error;
    EXPECT_FALSE(Parse({{name, value}}, s, error)) << name << "=" << value;
    // Position 0 means the message starts with the variable's name; a message without the name
    // fails too.
    EXPECT_EQ(error.find(name), 0u) << error;
    EXPECT_THAT(error, Not(HasSubstr("\n"))) << error;
  }
  // The stuck address is checked against the chip chosen.
  sim::SimSettings s;
  std::string error;
  EXPECT_TRUE(
      Parse({{"QELBAS_SIM_CHIP", "20BA18"}, {"QELBAS_SIM_FAULTS", "stuck=400000"}}, s, error))
      << error;
}

TEST(SimSettings, ReadFromTheEnvironment) {
  setenv("QELBAS_SIM_CHIP", "202016", 1);
  sim::SimSettings s;
  std::string error;
  // The result is kept so that the variable is unset before the assertion can leave the test;
  // otherwise it would leak into later tests.
  const bool ok = sim::ReadSimSettings("/bin", s, error);
  unsetenv("QELBAS_SIM_CHIP");
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(s.card.jedecId, kM25P32.Id());
}

class SimFlashFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/qelbas_flashfile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/chip.flash";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

// Made whole before it has its name, in a file without a name or, where the file system has
// none, under a temporary name; either way the group of a shared folder may write it.
TEST_F(SimFlashFile, MissingFileIsCreatedErasedAndChangesPersist) {
  constexpr size_t kSize = 1 << 16;
  // mkdtemp makes the directory private to its owner. This opens it to the group, and the
  // set-group-ID bit makes new files take the directory's group.
  ASSERT_EQ(chmod(dir_.c_str(), 02775), 0);
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "temporary name");
    SafeUnnamedFilesForTests(unnamed);
    // The second round must start without a file, or Open would take the one left by the first.
    std::filesystem::remove(path_);
    {
      // The inner scope ends this user before the file is opened again below; a file still held is
      // refused as in use.
      sim::FlashFile file;
      std::string error;
      ASSERT_TRUE(file.Open(path_, kSize, error)) << error;
      ASSERT_EQ(file.Size(), kSize);
      for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(file.Data()[i], 0xFF) << i;
      file.Data()[0x1234] = 0x5A;
    }
    EXPECT_EQ(std::filesystem::file_size(path_), kSize);
    // The braces stand for the end iterator, so this counts directory entries; the one expected is
    // the flash file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1)
        << "no temporary file left behind";
    EXPECT_TRUE((std::filesystem::status(path_).permissions() &
                 std::filesystem::perms::group_write) != std::filesystem::perms::none);
    sim::FlashFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path_, kSize, error)) << error;
    EXPECT_EQ(file.Data()[0x1234], 0x5A);
  }
  // The switch outlives the test, so it is put back for the tests that follow.
  SafeUnnamedFilesForTests(true);
}

TEST_F(SimFlashFile, ChangesReachTheFileWhenTheProcessIsKilled) {
  constexpr size_t kSize = 1 << 16;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sim::FlashFile file;
    std::string error;
    // A plain exit is not a death by signal, so a failed Open in the child fails the WIFSIGNALED
    // check below.
    if (!file.Open(path_, kSize, error)) _exit(3);
    file.Data()[0x42] = 0x00;
    abort();  // no destructor, no flush
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::ifstream in(path_, std::ios::binary);
  in.seekg(0x42);
  // A lost change would read 0xFF, and a file that is too short gives end-of-file, so both fail
  // here.
  EXPECT_EQ(in.get(), 0x00);
}

TEST_F(SimFlashFile, FileOfAnotherSizeIsRefusedAndKept) {
  { std::ofstream(path_, std::ios::binary) << std::string(1000, 'x'); }
  sim::FlashFile file;
  std::string error;
  // The size must match exactly: 1000 bytes against 65536 is neither padded nor cut.
  EXPECT_FALSE(file.Open(path_, 1 << 16, error));
  EXPECT_EQ(error.find(path_ + ": "), 0u) << error;
  EXPECT_THAT(error, HasSubstr("1000"));
  EXPECT_EQ(std::filesystem::file_size(path_), 1000u);
}

// The message names the file; the variable only where the user set it.
TEST_F(SimFlashFile, UnusablePathsAreRefusedNamingTheFile) {
  for (const std::string& path : {dir_, dir_ + "/missing/chip.flash"}) {
    sim::FlashFile file;
    std::string error;
    EXPECT_FALSE(file.Open(path, 1 << 16, error)) << path;
    EXPECT_EQ(error.find(path + ": "), 0u) << error;
  }
  for (const char* variable : {"", "QELBAS_SIM_FLASH"}) {
    const std::string path = dir_ + "/missing/QelBas_Sim.flash";
    sim::EmulatedCard card;
    std::string error;
    if (*variable) setenv(variable, path.c_str(), 1);
    // The default name in this folder and the variable's value give the same path, so the two
    // messages may differ only in their prefix.
    EXPECT_FALSE(card.Open(dir_ + "/missing", error));
    if (*variable) unsetenv(variable);
    EXPECT_EQ(error, (*variable ? std::string(variable) + ": " : std::string()) + path +
                         ": cannot create: No such file or directory");
  }
}

TEST_F(SimFlashFile, SecondUserOfTheSameFileIsRefused) {
  sim::FlashFile first, second;
  std::string error;
  ASSERT_TRUE(first.Open(path_, 1 << 16, error)) << error;
  // Both users are in one process, so a lock owned by the process, such as fcntl's F_SETLK, would
  // not refuse the second.
  EXPECT_FALSE(second.Open(path_, 1 << 16, error));
  EXPECT_THAT(error, HasSubstr("in use"));
}

// On a file system too small for the chip the flash file is refused with a message, in place
// of a bus error, and nothing is left behind; a file with holes gets its space or is refused.
TEST_F(SimFlashFile, AFullFileSystemIsRefusedLeavingNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "a small file system needs root to mount";
  const std::string mnt = dir_ + "/small";
  std::filesystem::create_directory(mnt);
  if (std::system(("mount -t tmpfs -o size=1m qelbas_test '" + mnt + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  // Unmounts on every way out of the test body, before TearDown removes the directory, which would
  // fail on a mount point.
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("umount '" + at + "'").c_str()); }
  } unmount{mnt};
  // In a child: a regression ends with a bus error, not the test runner.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    for (bool holes : {false, true}) {
      const std::string path = mnt + (holes ? "/holes.flash" : "/chip.flash");
      if (holes) {
        std::ofstream(path).close();
        // Growing the file allocates no blocks, so it has the right 4 MB size on a 1 MB file
        // system, and only claiming the space can reveal the shortage.
        std::filesystem::resize_file(path, 4 << 20);
      }
      sim::FlashFile file;
      std::string error;
      if (file.Open(path, 4 << 20, error)) ++failures;
      if (error.find("No space left on device") == std::string::npos) ++failures;
      if (holes) std::filesystem::remove(path);
    }
    // Expectations failing in the child would not reach the parent, so the count travels as the
    // exit status. _exit also skips the destructor that would unmount the directory under the
    // parent.
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mnt), {}), 0)
      << "no temporary file left behind";
}

}  // namespace
