// The card's state file for fleet tools: the folder it lives in is checked as the lock folder is,
// and the whole file is put in place by a rename that replaces whatever was planted at its name
// without writing through it, waiting on it or leaving a temporary file.
#include "files/StateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "PlantedFiles.h"
#include "TestSupport.h"
#include "app/CardState.h"

namespace {
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in the folder other than `keep`.
int Others(const std::string& folder, const std::string& keep) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != keep) ++count;
  return count;
}

TEST(StateFolderTest, TheRenameReplacesWhatIsPlantedWithoutWritingThroughIt) {
  TempFolder dir;
  const std::string victim = dir / "victim";
  mkdir((dir / "state").c_str(), 0755);
  const int folder = open((dir / "state").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const std::string name = dir / "state/QelBas_SPI.prom";
  for (const Planted& p : PlantedKinds()) {
    SCOPED_TRACE(p.kind);
    WriteFile(victim, "victim's");
    std::filesystem::remove_all(name);
    if (!Plant(p, name, victim)) continue;
    std::string why;
    const bool folderPlanted = std::string(p.kind) == "folder";
    EXPECT_EQ(ReplaceInStateFolder(folder, "QelBas_SPI.prom", "state 1\n", why), !folderPlanted);
    EXPECT_EQ(ReadAll(victim), "victim's");
    if (folderPlanted) {
      EXPECT_EQ(why, "it is a folder");
      EXPECT_TRUE(StillPlanted(p, name));
    } else {
      struct stat st {};
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_EQ(ReadAll(name), "state 1\n");
    }
    EXPECT_EQ(Others(dir / "state", "QelBas_SPI.prom"), 0) << "a temporary file was left";
  }
  close(folder);
}

TEST(StateFolderTest, AFolderThatIsNoSafePlaceIsRefused) {
  TempFolder dir;
  mkdir((dir / "real").c_str(), 0755);
  symlink((dir / "real").c_str(), (dir / "link").c_str());
  WriteFile(dir / "file", "");
  const StateFolderAccess named{};  // a folder someone named: only checked, never made
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"link", "it is a symbolic link"},
      {"file", "it is not a folder"},
      {"missing", "it does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(OpenStateFolder(dir / c.name, named, why), -1);
    EXPECT_EQ(why, c.why);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  // Writable by others, or not root's: anyone else could plant at the file's name.
  chmod((dir / "real").c_str(), 0777);
  std::string why;
  EXPECT_EQ(OpenStateFolder(dir / "real", named, why), -1);
  EXPECT_EQ(why.rfind("it must belong to root and be writable by root and the group qelbas alone", 0),
            0u)
      << why;
  EXPECT_EQ(std::filesystem::status(dir / "real").permissions(), std::filesystem::perms::all)
      << "a folder someone named had its mode changed";
}

// Root's run never makes its folder (the installation does), and gives one of root's the group's
// mode where it was changed by hand.
TEST(StateFolderTest, RootCorrectsItsOwnFolderButNeverMakesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempFolder dir;
  const std::string folder = dir / "state";
  const StateFolderAccess own{true, gid_t{4242}, true};
  std::string why;
  EXPECT_LT(OpenStateFolder(folder, own, why), 0);
  EXPECT_EQ(errno, ENOENT);
  struct stat st {};
  EXPECT_NE(lstat(folder.c_str(), &st), 0) << "a run made the state folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const int fd = OpenStateFolder(folder, own, why);
  ASSERT_GE(fd, 0) << why;
  close(fd);
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, own.group);
  EXPECT_EQ(st.st_mode & 07777, 02775u);
}

// What was not read is left out, rather than said as a value.
TEST(StateFolderTest, TheTextLeavesOutWhatIsNotKnown) {
  CardState state;
  state.version = "1.5.0";
  state.run = "check";
  state.endedSeconds = 1700000000;
  std::string text = CardStateText(state);
  EXPECT_NE(text.find("\nqelbas_spi_last_run_success{run=\"check\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("\nqelbas_spi_last_run_timestamp_seconds{run=\"check\"} 1700000000\n"),
            std::string::npos);
  EXPECT_EQ(text.find("qelbas_spi_card_design"), std::string::npos);
  EXPECT_EQ(text.find("qelbas_spi_last_reflash_timestamp_seconds"), std::string::npos);
  state.cardDesign = 0x3A;
  state.lastReflashSeconds = 1690000000;
  state.reflashIncomplete = true;
  state.success = true;
  text = CardStateText(state);
  EXPECT_NE(text.find("\nqelbas_spi_card_design 58\n"), std::string::npos);
  EXPECT_NE(text.find("\nqelbas_spi_last_reflash_timestamp_seconds 1690000000\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nqelbas_spi_reflash_incomplete 1\n"), std::string::npos);
  EXPECT_NE(text.find("\nqelbas_spi_last_run_success{run=\"check\"} 1\n"), std::string::npos);
}
}  // namespace
