// The program-wide values formed at start-up: the command line.
#include <gtest/gtest.h>

#include "app/ProgramState.h"

namespace {
TEST(CmdLineTest, JoinedUpperCasedWithOneBlank) {
  const char* none[] = {"prog"};
  EXPECT_EQ(BuildCmdLine(1, none), " ");
  const char* args[] = {"prog", "/c", "/Cond", "äb"};
  EXPECT_EQ(BuildCmdLine(4, args), "/C /COND äB ");
}
}  // namespace
