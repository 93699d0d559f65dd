// The configuration reader: quoted lines, the file next to the executable, whole values.
#include "image/Config.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FilesFixture.h"
#include "console/ProgramEnd.h"

namespace fs = std::filesystem;

namespace {
TEST_F(FilesTest, QuotedLineRules) {
  struct Case {
    const char* file;
    const char* path;
    const char* name;
    int rbf;  // -1: "No Valid JIC file name - Abort "
  } cases[] = {
      {"remark\r\n  \"D:\\Update\"  \r\n\"Base_3A.jic\"\r\n", "D:\\Update", "Base_3A.jic", 0x3A},
      {"\"\"\n\" a b.jic \"\n\"ignored\"\n", "", " a b.jic ", 0},
      {"\"p\"\rno quotes.jic\r\"x5g.jic\"", "p", "x5g.jic", 5},
      {"\"p\"\n \t\"x.jic\"", "p", "", -1},  // a tab is not a blank: that line is skipped
      {"\"p\"\n\"5x.jic\"", "p", "5x.jic", 5},
      {"\"p\"\n\"x5.jic\"", "p", "x5.jic", 0},
      {"\"p\"\n\"3a.jic.bak\"", "p", "3a.jic.bak", 0x3A},
      {"\"p\"\n\"12.jic_34.jic\"", "p", "12.jic_34.jic", 0x12},
      {"\"p\"\n\"A.jic\"", "p", "A.jic", 0},
      {"\"p\"\n\".jic\"", "p", ".jic", 0},
      {"\"p\"\n\"Base_3A.JIC\"", "p", "Base_3A.JIC", -1},
      {"\"p\"\n\"q\"a\"\"\n", "p", "q\"a\"", -1},
      {"\"\n\"7F.jic\"\n", "", "7F.jic", 0x7F},
      // A UTF-8 byte-order mark in front of the first line is skipped; elsewhere it is text.
      {"\xEF\xBB\xBF\"p\"\r\n\"Base_3A.jic\"\r\n", "p", "Base_3A.jic", 0x3A},
      {"\xEF\xBB\xBF\"\"\n\"\xEF\xBB\xBF" "4B.jic\"", "", "\xEF\xBB\xBF" "4B.jic", 0x4B},
      {"\xEF\xBB\"p\"\n\"Base_3A.jic\"", "Base_3A.jic", "", -1},  // a broken mark: not skipped
      {"only one \"quote\n\"path\"\n", "path", "", -1},  // the file ends before the name
      {"", "", "", -1},
  };
  for (auto& c : cases) {
    WriteFile("QelBas_SPI.cfg", c.file);
    con.AddKey("\r");
    bool ended = false;
    try {
      ReadCfgFile();
    } catch (const ProgramEnd&) {
      ended = true;
    }
    EXPECT_EQ(FpgaPath, c.path) << c.file;
    EXPECT_EQ(FpgaFileName, c.name) << c.file;
    EXPECT_EQ(ended, c.rbf < 0) << c.file;
    if (c.rbf >= 0) {
      EXPECT_EQ(RbfID, c.rbf) << c.file;
      con.InKey();
    }
  }
}

TEST_F(FilesTest, ConfigurationIsFoundNextToTheExecutableUnderAnyCase) {
  fs::create_directory("exe");
  WriteFile("exe/QELBAS_SPI.CFG", "\"img\"\n\"Base_01.jic\"\n");
  ExeFolder = dir / "exe";
  ReadCfgFile();
  EXPECT_EQ(FpgaFileName, "Base_01.jic");
  EXPECT_EQ(fs::current_path(), fs::path(dir.Path()));  // working folder restored

  fs::remove("exe/QELBAS_SPI.CFG");
  con.AddKey("\r");
  EXPECT_THROW(ReadCfgFile(), ProgramEnd);
  EXPECT_EQ(fs::current_path(), fs::path(dir.Path()));
}

// Root's runs read the configuration in a folder that members write: the exact name wins, another
// spelling counts only when it is the only one and root's (or the running user's), and a link that
// leads nowhere or a second hard link is an error, not a reason to read something else.
TEST_F(FilesTest, WhichConfigurationIsReadIsNotAnotherUsersChoice) {
  const std::string mine = "\"\"\n\"Base_01.jic\"\n", theirs = "\"/root\"\n\"Base_3E.jic\"\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content ("->x": a link to x)
    bool theirsToo;                                          // the variant is another user's
    const char* refusal;                                     // nullptr: mine is read
  } cases[] = {
      {"exact beside a variant", {{"QelBas_SPI.cfg", mine}, {"qelbas_spi.cfg", theirs}}, true, nullptr},
      {"one own variant", {{"QELBAS_SPI.CFG", mine}}, false, nullptr},
      {"two variants", {{"QELBAS_SPI.CFG", mine}, {"qelbas_spi.cfg", theirs}}, false,
       "several spellings of the name: QELBAS_SPI.CFG, qelbas_spi.cfg"},
      {"a dangling link beside a variant", {{"QelBas_SPI.cfg", "->gone"}, {"qelbas_spi.cfg", mine}},
       false, "it is a symbolic link that leads nowhere"},
      {"a second hard link", {{"other", mine}, {"QelBas_SPI.cfg", "=>other"}}, false,
       "it has another hard link"},
      {"another user's variant", {{"qelbas_spi.cfg", theirs}}, true,
       "qelbas_spi.cfg is another user's"},
  };
  ExeFolder = dir / "exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.theirsToo && geteuid() != 0) continue;  // another user's file needs root to make
    fs::remove_all("exe");
    fs::create_directory("exe");
    for (const auto& [name, content] : c.files) {
      const std::string path = "exe/" + name;
      if (content.rfind("->", 0) == 0) {
        ASSERT_EQ(symlink(content.substr(2).c_str(), path.c_str()), 0);
      } else if (content.rfind("=>", 0) == 0) {
        fs::create_hard_link("exe/" + content.substr(2), path);
      } else {
        WriteFile(path, content);
      }
      if (content == theirs) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      }
    }
    con.ClearScript();
    con.AddKey("\r");
    try {
      ReadCfgFile();
      EXPECT_EQ(c.refusal, nullptr);
      EXPECT_EQ(FpgaFileName, "Base_01.jic");
    } catch (const ProgramEnd& end) {
      ASSERT_NE(c.refusal, nullptr) << end.message;
      EXPECT_EQ(end.status, kStatusNoStart);
      EXPECT_EQ(end.message, std::string(" Fatal error! QelBas_SPI.cfg cannot be read: ") + c.refusal);
    }
    EXPECT_EQ(fs::current_path(), fs::path(dir.Path()));
  }
}

// Takes away, while it lives, what lets root read any file, so that a file's permissions count
// as they do for the operator.
class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutFileOverride() {
    if (lowered_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool lowered_ = false;
};

TEST_F(FilesTest, AConfigurationThatCannotBeReadIsSaidToBeUnreadable) {
  WriteFile("QelBas_SPI.cfg", "\"\"\n\"Base_3A.jic\"\n");
  fs::permissions("QelBas_SPI.cfg", fs::perms::none);
  WithoutFileOverride operatorsRights;
  con.AddKey("\r");
  try {
    ReadCfgFile();
    ADD_FAILURE() << "read";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, kStatusNoStart);
    EXPECT_EQ(end.message, " Fatal error! QelBas_SPI.cfg cannot be read: Permission denied");
    EXPECT_THAT(con.screensAtKeys.back(), HasSubstr(end.message.substr(1)));
  }
}

// A value is taken whole or not at all: a NUL byte would cut the name that is opened short of the
// name that is shown and logged, and an endless line must not take endless memory.
TEST_F(FilesTest, ConfigurationValuesAreWholeOrRefused) {
  const std::string longName = std::string(4096 - 2 - 6, 'a') + "3A.jic";  // 4096 with quotes
  struct Case {
    std::string file;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {std::string("\"\"\n\"Base_3A.jic\0evil\"\n", 22), "NUL byte in a quoted value"},
      {std::string("\"im\0g\"\n\"Base_3A.jic\"\n", 21), "NUL byte in a quoted value"},
      {std::string("rem\0ark\n\"\"\n\"Base_3A.jic\"\n", 26), nullptr},
      {"\"\"\n\"" + longName + "\"\n", nullptr},
      {"\"\"\n\"" + longName + "x\"\n", "line longer than 4096 characters"},
      {std::string(1 << 20, 'x'), "line longer than 4096 characters"},   // no line end at all
      {"\"\"\n\"Base_3A.jic\"\n" + std::string(1 << 20, 'x'), nullptr},  // never read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 30));
    WriteFile("QelBas_SPI.cfg", c.file);
    con.ClearScript();
    con.AddKey("\r");
    try {
      ReadCfgFile();
      EXPECT_EQ(c.refusal, nullptr);
      EXPECT_EQ(FpgaFileName.size() > 100 ? longName : "Base_3A.jic", FpgaFileName);
    } catch (const ProgramEnd& end) {
      ASSERT_NE(c.refusal, nullptr) << end.message;
      EXPECT_EQ(end.status, kStatusNoStart);
      EXPECT_EQ(end.message.substr(0, 31), " Fatal error! QelBas_SPI.cfg ha");
      EXPECT_THAT(end.message, HasSubstr(c.refusal)) << end.message;
      EXPECT_THAT(con.screensAtKeys.back(), HasSubstr(end.message.substr(1)));
    }
  }
}
}  // namespace
