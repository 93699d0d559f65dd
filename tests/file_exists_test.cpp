// The file test: plain files of a name, whatever its case.
#include <string>

#include "FilesFixture.h"
#include "files/FileExists.h"

namespace fs = std::filesystem;

namespace {
TEST_F(FilesTest, FileExistsMatchesPlainFilesIgnoringCase) {
  WriteFile("QelBas_Chk.log", "x");
  // Exists on disk, yet the table below expects false for it: a name with a leading dot is not
  // matched.
  WriteFile(".hidden", "x");
  fs::create_directory("folder");
  WriteFile("folder/Inner.JIC", "x");
  struct Case {
    const char* name;
    // Also false for a folder, an empty name, a name one letter short, and wildcards, which must
    // not match QelBas_Chk.log as patterns.
    bool exists;
  } cases[] = {{"QelBas_Chk.log", true},   {"QELBAS_CHK.LOG", true},  {"qelbas_chk.log", true},
               {"folder", false},          {".hidden", false},        {"", false},
               {"QelBas_*.log", false},    {"QelBas_Ch?.log", false}, {"folder/inner.jic", true},
               {"folder/none.jic", false}, {"QelBas_Chk.lo", false}};
  for (auto& c : cases) EXPECT_EQ(FileExists(c.name), c.exists) << c.name;
  // A match returns the spelling on disk, not the caller's.
  EXPECT_EQ(ResolveFileName("QELBAS_CHK.LOG"), "QelBas_Chk.log");
  EXPECT_EQ(ResolveFileName("folder/inner.jic"), "folder/Inner.JIC");
  // Without a match the name comes back unchanged.
  EXPECT_EQ(ResolveFileName("missing.txt"), "missing.txt");
}
}  // namespace
