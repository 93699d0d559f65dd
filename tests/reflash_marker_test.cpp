// The marker of an unfinished reflash in a folder others share: written before the first erase
// through the safe open, beside the executable; a marker that cannot be written is said and the
// reflash goes on; a cleared marker is an empty one, cleared by whichever user verifies next.
#include <sys/stat.h>

#include <filesystem>

#include "PlantedFiles.h"
#include "SimFixture.h"
#include "app/ResultLine.h"
#include "console/DestructivePhase.h"
#include "files/ExeFolder.h"
#include "flash/FlashRewrite.h"

namespace {
using MarkerTest = FlashWriteTest;

// Whatever stands at the marker's name is not written through: the reflash programs and
// verifies, and the screen, the log and the result line say that it is not remembered.
TEST_F(MarkerTest, AMarkerThatCannotBeWrittenIsSaidAndTheReflashGoesOn) {
  PrepareImage();
  WriteFile(dir / "victim", "victim's");
  for (const Planted& p : PlantedKinds()) {
    SCOPED_TRACE(p.kind);
    if (!Plant(p, Marker(), dir / "victim")) continue;
    MakeCard();
    con.ClearScript();
    const std::string said = "Reflash not remembered - QelBas_SPI.incomplete: " + std::string(p.refusal);
    WatchTexts({said});
    EXPECT_TRUE(RunKeepingResult({"/F", "/SURE"}));
    EXPECT_EQ(endStatus, 0);
    EXPECT_TRUE(flash == Programmed());
    EXPECT_EQ(textsSeen.size(), 1u) << "not said on the screen";
    EXPECT_THAT(Log("QelBas_SPI.log"), HasSubstr("> " + said + "\r\n"));
    EXPECT_THAT(result, HasSubstr(", pass, reflash not remembered: " + std::string(p.refusal) +
                                  ", card design"));
    EXPECT_EQ(ReadFile(dir / "victim"), "victim's");
    // A hard link is a plain file of its own name: the verified reflash removes that name.
    if (std::string(p.kind) != "hard link") {
      EXPECT_TRUE(StillPlanted(p, Marker()));
    }
    Unplant(Marker());
  }
}

// Only a marker with content counts: an emptied one is a cleared one. It lies beside the
// executable, never in the working folder.
TEST_F(MarkerTest, AnEmptyMarkerIsAClearedOne) {
  PrepareImage();
  MakeCard();
  Preprogram();
  MakeCard({}, false);
  WriteFile(Marker(), "");
  EXPECT_FALSE(ReflashIncomplete());
  EXPECT_TRUE(Run({"/C", "/COND"}));
  EXPECT_TRUE(lastEnd->message.empty());
  EXPECT_TRUE(Outcome().designSkipped);
  WriteFile(Marker(), "x");
  EXPECT_TRUE(ReflashIncomplete());

  ExeFolder.clear();  // not set: the executable's own folder
  EXPECT_EQ(ReflashMarkerPath(), RunningExecutableFolder() + "/" + kReflashMarker);
  ExeFolder = dir.Path();
}

// A marker made by root's run is cleared by a member's verified reflash, and the other way round:
// in the sticky folder the member cannot remove root's file, so it is emptied.
TEST_F(MarkerTest, EachUserClearsTheOthersMarker) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  SharedFolder shared(dir / "shared");
  ExeFolder = shared.Path();
  const std::string marker = shared.Path() + "/" + kReflashMarker;
  auto write = [] {
    BeginFlashRewrite();
    EndFlashRewrite(false);
    return ReflashIncomplete();
  };
  auto clear = [] {
    BeginFlashRewrite();
    EndFlashRewrite(true);
    return !ReflashIncomplete();
  };
  ASSERT_TRUE(write());
  EXPECT_EQ(AsMember(clear), 0);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "a member cannot remove root's file here";
  EXPECT_EQ(std::filesystem::file_size(marker), 0u);
  EXPECT_EQ(AsMember(write), 0) << "the member writes root's emptied marker";
  EXPECT_TRUE(clear());
  std::filesystem::remove(marker);
  EXPECT_EQ(AsMember(write), 0);
  EXPECT_TRUE(clear());
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(Outcome().notRemembered.empty());
}
}  // namespace
