// Which console each run gets, for every combination of its standard streams, its selection and
// the terminal type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wiring/ConsoleChoice.h"

namespace {

using ::testing::HasSubstr;

constexpr ConsoleKind kScreen = ConsoleKind::kScreen;
constexpr ConsoleKind kLines = ConsoleKind::kLines;

TEST(ConsoleChoice, TheScreenOnlyWhereAPersonIsAtTheTerminalTheRunNeeds) {
  struct Row {
    bool in, out, person, addressable;
    ConsoleKind want;
    const char* what;
  } rows[] = {
      // A run that asks nothing: the screen where its output is seen.
      {true, true, false, true, kScreen, "typed at a terminal"},
      {false, true, false, true, kScreen, "at a terminal, input from a file"},
      {true, false, false, true, kLines, "SSH with a pseudo-terminal (fleet tool), $(...), | tee"},
      {false, false, false, true, kLines, "a boot-time unit, cron, pipes"},
      {true, true, false, false, kLines, "TERM=dumb"},
      {false, true, false, false, kLines, "TERM=dumb, input from a file"},
      {true, false, false, false, kLines, "TERM=dumb, output to a pipe"},
      {false, false, false, false, kLines, "no terminal at all"},
      // A run that asks: the screen where the answer can be typed, wherever the output goes.
      {true, true, true, true, kScreen, "typed at a terminal"},
      {true, false, true, true, kScreen, "at a terminal, output to | tee"},
      {false, true, true, true, kLines, "input from a file: nobody can answer"},
      {false, false, true, true, kLines, "pipes"},
      {true, true, true, false, kLines, "TERM=dumb"},
      {true, false, true, false, kLines, "TERM=dumb, output to a pipe"},
      {false, true, true, false, kLines, "TERM=dumb, input from a file"},
      {false, false, true, false, kLines, "no terminal at all"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.person ? "asks, " : "asks nothing, ") + r.what);
    const ConsoleFacts facts{r.in, r.out, r.person, r.addressable};
    EXPECT_EQ(ChooseConsole(facts), r.want);
    // The refusal of a selection that needs a person says why it got no screen.
    const std::string why = PlainLinesReason(facts, "the terminal (TERM=dumb) cannot move");
    if (r.want == kScreen) {
      EXPECT_EQ(why, "");
    } else if (r.person && !r.in) {
      EXPECT_EQ(why, "standard input is not a terminal");
    } else if (!r.addressable && (r.person || r.out)) {
      EXPECT_THAT(why, HasSubstr("TERM=dumb"));
    }
  }
}

}  // namespace
