// mkjic's command line: every value checked, usage for --help and anything unknown, and no file
// written for a refused line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "../tools/MkjicArgs.h"
#include "TestSupport.h"

namespace {
using Outcome = MkjicArgs::Outcome;

// Only a Bad case has its message compared, so errorPart stays empty for Write and Help.
struct ArgsCase {
  std::vector<std::string> args;
  Outcome outcome;
  std::string errorPart;  // for Bad: a part of the message
};

TEST(Mkjic, CommandLinesAreTakenOrRefusedWithAReason) {
  // The large numbers probe the upper limits: 4294967295 is the largest 32-bit unsigned value and
  // is taken as a seed, while 4294967296 is refused. The filler 67108865 is one more than 64 MiB.
  const std::vector<ArgsCase> cases = {
      {{"out.jic"}, Outcome::Write, ""},
      {{"out.jic", "--id", "7c", "--data", "0x1000", "--seed", "4294967295"}, Outcome::Write, ""},
      {{"--id", "3A", "out.jic"}, Outcome::Write, ""},
      {{"--help"}, Outcome::Help, ""},
      {{"out.jic", "--help"}, Outcome::Help, ""},
      {{}, Outcome::Bad, "no output file"},
      {{"out.jic", "--bogus"}, Outcome::Bad, "unknown option --bogus"},
      {{"out.jic", "-x"}, Outcome::Bad, "unknown option -x"},
      {{"a.jic", "b.jic"}, Outcome::Bad, "more than one output file"},
      {{"out.jic", "--id"}, Outcome::Bad, "--id needs a value"},
      {{"out.jic", "--id", "ZZ"}, Outcome::Bad, "two hexadecimal digits"},
      {{"out.jic", "--id", "3"}, Outcome::Bad, "two hexadecimal digits"},
      {{"out.jic", "--id", "3A4"}, Outcome::Bad, "two hexadecimal digits"},
      {{"out.jic", "--id", "0x"}, Outcome::Bad, "two hexadecimal digits"},
      {{"out.jic", "--data", "12k"}, Outcome::Bad, "--data needs a number"},
      {{"out.jic", "--data", "-5"}, Outcome::Bad, "--data needs a number"},
      {{"out.jic", "--data", ""}, Outcome::Bad, "--data needs a number"},
      {{"out.jic", "--data", "0x"}, Outcome::Bad, "--data needs a number"},
      {{"out.jic", "--start", "99999999999999999999999"}, Outcome::Bad, "--start needs a number"},
      {{"out.jic", "--filler", "67108865"}, Outcome::Bad, "--filler needs a number"},
      {{"out.jic", "--seed", "4294967296"}, Outcome::Bad, "--seed needs a number"},
  };
  for (const auto& c : cases) {
    std::string line;
    // The brackets keep an empty argument visible in a failure: the case with an empty --data
    // value prints as [out.jic][--data][].
    for (const auto& a : c.args) line += "[" + a + "]";
    MkjicArgs r = ParseMkjicArgs(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << line;
    if (c.outcome == Outcome::Bad) {
      EXPECT_THAT(r.error, HasSubstr(c.errorPart)) << line << r.error;
    }
  }
  // The table checks only outcomes and messages, so this line checks that each value reaches its
  // own field. The id is hexadecimal without a prefix, 0x1000 gives 4096, and plain 100 is read as
  // decimal.
  MkjicArgs r = ParseMkjicArgs({"out.jic", "--id", "7c", "--data", "0x1000", "--filler", "12",
                                "--start", "100", "--seed", "4294967295", "--early"});
  EXPECT_EQ(r.out, "out.jic");
  EXPECT_EQ(r.layout.designId, 0x7C);
  EXPECT_EQ(r.layout.dataLength, 0x1000);
  EXPECT_EQ(r.layout.filler, 12);
  EXPECT_EQ(r.layout.start, 100);
  EXPECT_EQ(r.layout.seed, 4294967295u);
  EXPECT_TRUE(r.early);
}

// The executable itself: --help and a refused line leave the folder empty; a good line writes.
TEST(Mkjic, ARefusedLineWritesNoFile) {
  TempFolder dir;
  // Each call overwrites out.txt, so its text must be read before the next run. The names are
  // relative but looked up under dir, so dir has to be the current folder while the command runs.
  auto run = [](const std::string& args) {
    int status =
        std::system((std::string(QELBAS_MKJIC_EXE) + " " + args + " >out.txt 2>&1").c_str());
    // A command ended by a signal has no exit code; -1 stands for it and matches none of the
    // expected values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("--help"), 0);
  EXPECT_THAT(ReadFile(dir / "out.txt"), HasSubstr("usage: mkjic OUT"));
  EXPECT_EQ(run("img.jic --id ZZ"), 2);
  EXPECT_THAT(ReadFile(dir / "out.txt"), HasSubstr("usage: mkjic OUT"));
  EXPECT_EQ(run("img.jic --nonsense"), 2);
  // This has to come before the good line below, which writes the same img.jic.
  EXPECT_FALSE(std::filesystem::exists(dir / "img.jic"));
  // Catches an option being taken for the output file's name.
  EXPECT_FALSE(std::filesystem::exists(dir / "--help"));
  EXPECT_EQ(run("img.jic --id 5C --data 1000"), 0);
  std::string image = ReadFile(dir / "img.jic");
  // Stops the test on a wrong size, 5224 bytes being expected, because the next line reads index
  // 320.
  ASSERT_EQ(image.size(), 64u + 1000 + 4096 + 64);
  EXPECT_EQ(static_cast<uint8_t>(image[64 + 0x100]), 0x5C);
}
}  // namespace
