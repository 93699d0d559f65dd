// The image loader: the image window of a ".jic" file, its checks and its fatal ends; the CRC.
#include "image/Jic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "../tools/JicMaker.h"
#include "FilesFixture.h"
#include "console/ProgramEnd.h"
#include "image/Config.h"
#include "image/Sha256.h"

namespace fs = std::filesystem;

namespace {
// Local time follows a fixed zone while the object lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// An independent CRC-16/MODBUS: the standard check value of "123456789" is 0x4B37.
TEST_F(FilesTest, Crc16IsModbus) {
  std::vector<uint8_t> buf(33, 0);
  for (char c : std::string("123456789")) buf.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(PrgSpi_Crc16(buf, 0, 42), 0x4B37);
}

class LoaderTest : public FilesTest {
 protected:
  // Loads the bytes as Base_3A.jic; true when the program ended.
  bool Load(const std::vector<uint8_t>& bytes) {
    WriteFile("Base_3A.jic", std::string(bytes.begin(), bytes.end()));
    InitImageBuffer();
    FpgaPath = "";
    FpgaFileName = "Base_3A.jic";
    con.AddKey("\r");
    try {
      LoadImageFile();
    } catch (const ProgramEnd&) {
      return true;
    }
    con.InKey();
    return false;
  }
};

TEST_F(LoaderTest, WindowFromMarkerAndFiller) {
  struct Case {
    int start, data;
  } cases[] = {{0, 1000}, {64, 60000}, {224, 300}, {100, 257}};
  for (auto& c : cases) {
    JicLayout layout;
    layout.start = c.start;
    layout.dataLength = c.data;
    auto bytes = MakeJic(layout);
    ASSERT_FALSE(Load(bytes));
    EXPECT_EQ(ImageStart, c.start);
    // The window ends with the first 255 filler bytes.
    EXPECT_EQ(ImageLength, c.data + 255);
    EXPECT_EQ(ImageBuffer[ImageStart + 41], bytes[c.start + 41] | 0x08);
    uint16_t crc = PrgSpi_Crc16(ImageBuffer, ImageStart, 73);
    EXPECT_EQ(ImageBuffer[ImageStart + 73], crc & 0xFF);  // low byte first
    EXPECT_EQ(ImageBuffer[ImageStart + 74], crc >> 8);
    EXPECT_EQ(ImageBuffer[ImageStart + 0x100], 0x3A);
    for (int i : {0, 40, 42, 72, 75, 200}) {
      EXPECT_EQ(ImageBuffer[ImageStart + i], bytes[c.start + i]) << i;
    }
  }
}

TEST_F(LoaderTest, SearchEdgeCases) {
  // Each case: bytes set in a file of 8000 bytes of 0x11, runs of 0xFF filler ({from, count}),
  // and the window expected (its start is not checked where it is -1).
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    std::vector<std::pair<size_t, size_t>> fills;
    int start;
    int length;
  } cases[] = {
      {"marker straddling 255/256; the filler run counts from 256 on",
       {{255, 0xFF}, {256, 0x6A}},
       {{3000, 1025}},
       224,
       3000 + 255 - 224},
      {"only the first pair counts",
       {{40, 0xFF}, {41, 0x6A}, {100, 0xFF}, {101, 0x6A}},
       {{5000, 2000}},
       9,
       5000 + 255 - 9},
      {"a run one short of 1025 bytes does not end the image; the counter restarts after it",
       {{40, 0xFF}, {41, 0x6A}},
       {{1000, 1024}, {4000, 1025}},
       -1,
       4000 + 255 - 9},
      // 200..1280: from 256 on only 1024 bytes
      {"filler bytes before 256 are not counted",
       {{40, 0xFF}, {41, 0x6A}},
       {{200, 1025 + 56 - 1}, {6000, 1025}},
       -1,
       6000 + 255 - 9},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b(8000, 0x11);
    for (auto [at, value] : c.bytes) b[at] = value;
    for (auto [from, n] : c.fills) std::fill_n(b.begin() + static_cast<ptrdiff_t>(from), n, 0xFF);
    ASSERT_FALSE(Load(b)) << c.what;
    if (c.start >= 0) {
      EXPECT_EQ(ImageStart, c.start) << c.what;
    }
    EXPECT_EQ(ImageLength, c.length) << c.what;
  }
}

TEST_F(LoaderTest, UnusableImagesEndTheStartWithAMessage) {
  JicLayout noMarker;
  noMarker.marker = false;
  JicLayout noFiller;
  noFiller.filler = 1024;
  auto early = MakeJic(JicLayout{});
  early.erase(early.begin(), early.begin() + 64 + 10);  // the pair now begins at 21
  for (auto& bytes : {MakeJic(noMarker), MakeJic(noFiller), early}) {
    EXPECT_TRUE(Load(bytes));
  }
  // Worded so that the row's 77 characters keep what is wrong and the start of a long name.
  const std::string name = "FPGA_design_for_the_base_board_release_2026_build_0042_3A.jic";
  for (auto& bytes : {MakeJic(noMarker), MakeJic(noFiller), early}) {
    WriteFile(name, std::string(bytes.begin(), bytes.end()));
    FpgaFileName = name;
    con.AddKey("\r");
    try {
      LoadImageFile();
      ADD_FAILURE() << "loaded";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, kStatusNoStart);
      EXPECT_TRUE(end.message.ends_with(name)) << end.message;  // whole on standard output
      const std::string shown = end.message.substr(0, 77);      // what the message row holds
      EXPECT_THAT(con.screensAtKeys.back(), HasSubstr(shown));
      EXPECT_THAT(shown, HasSubstr(" Fatal error! ")) << shown;
      EXPECT_THAT(shown, HasSubstr("FPGA_design_for_the")) << shown;
    }
  }
  // The message stands on row 24 while the key is awaited.
  EXPECT_EQ(con.Row(24).substr(0, 3), "   ");
}

TEST_F(LoaderTest, MissingFileAndFolderHandling) {
  fs::create_directory("images");
  JicLayout layout;
  auto bytes = MakeJic(layout);
  WriteFile("images/base_3a.JIC", "");
  WriteFile("images/Base_3A.jic", std::string(bytes.begin(), bytes.end()));
  InitImageBuffer();
  FpgaPath = "images";
  FpgaFileName = "Base_3A.jic";
  // The file date is local time as yyyy-mm-dd hh:mm: 2023-11-14 22:13:20 UTC is 17:13 five hours
  // west of Greenwich.
  const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "images/Base_3A.jic", times, 0), 0);
  {
    ScopedTimeZone zone("EST5");
    LoadImageFile();
  }
  EXPECT_EQ(ImageStart, 64);
  EXPECT_EQ(fs::current_path(), fs::path(dir.Path()));
  EXPECT_EQ(FpgaFileDate, "2023-11-14 17:13");

  FpgaFileName = "Other_3A.jic";
  con.AddKey("\r");
  EXPECT_THROW(LoadImageFile(), ProgramEnd);
  EXPECT_EQ(fs::current_path(), fs::path(dir.Path()));

  // A configured folder that is not there never lets an image of the same name elsewhere in.
  WriteFile("Base_3A.jic", std::string(bytes.begin(), bytes.end()));
  WriteFile("not_a_folder", "");
  for (const char* folder : {"imagez", "not_a_folder", "images/none"}) {
    FpgaPath = folder;
    FpgaFileName = "Base_3A.jic";
    ImageStart = -7;
    con.AddKey("\r");
    try {
      LoadImageFile();
      ADD_FAILURE() << folder;
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, kStatusNoStart);
      EXPECT_EQ(end.message, std::string(" Fatal error! Image folder not found: ") + folder);
    }
    EXPECT_EQ(ImageStart, -7);
    EXPECT_EQ(fs::current_path(), fs::path(dir.Path()));
  }
}

TEST_F(LoaderTest, CapacityAndTruncation) {
  JicLayout layout;
  layout.padTo = kImageBufferSize;
  ASSERT_FALSE(Load(MakeJic(layout)));
  EXPECT_EQ(con.SleptMs(), 0);  // no truncation notice
  layout.padTo = kImageBufferSize + 1;
  ASSERT_FALSE(Load(MakeJic(layout)));
  EXPECT_GE(con.SleptMs(), 1000);
  EXPECT_EQ(ImageLength, 60000 + 255);
  // A file far larger than any flash is refused before it is read: a sparse one of 64 MiB and a
  // byte (its hash would hold the start for long, saying nothing). One of 64 MiB is still loaded,
  // truncated.
  for (uintmax_t size : {kImageFileLimit + 1, kImageFileLimit}) {
    WriteFile("Base_3A.jic", "");
    fs::resize_file("Base_3A.jic", size);
    FpgaFileName = "Base_3A.jic";
    InitImageBuffer();
    con.ClearScript();
    con.AddKeys({"\r", "\r"});  // the truncation notice, the fatal message
    try {
      LoadImageFile();
      ADD_FAILURE() << size;
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.status, kStatusNoStart);
      EXPECT_EQ(end.message, size > kImageFileLimit
                                 ? " Fatal error! Image file larger than 64 MiB: Base_3A.jic"
                                 : " Fatal error! No FPGA image header in Base_3A.jic");
      EXPECT_EQ(ImageSha256.empty(), size > kImageFileLimit);
    }
  }
}

std::string HashOf(const std::string& bytes, size_t piece) {
  Sha256 h;
  for (size_t at = 0; at < bytes.size(); at += piece)
    h.Update(reinterpret_cast<const uint8_t*>(bytes.data() + at),
             std::min(piece, bytes.size() - at));
  return h.HexDigest();
}

// The standard test vectors (empty, one block, two blocks, padding across a block), fed whole
// and in odd pieces; and the loaded file's hash covers the whole file, a truncated one too.
TEST_F(LoaderTest, ImageFileSha256) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [text, digest] : vectors)
    for (size_t piece : {size_t{1000000}, size_t{7}, size_t{64}}) {
      if (text.size() > 100000 && piece == 7) continue;
      EXPECT_EQ(HashOf(text, piece), digest) << text.substr(0, 20) << " in pieces of " << piece;
    }
  JicLayout layout;
  for (int64_t padTo : {int64_t{0}, int64_t{kImageBufferSize} + 100}) {
    layout.padTo = padTo;
    const std::vector<uint8_t> bytes = MakeJic(layout);
    ASSERT_FALSE(Load(bytes));
    EXPECT_EQ(ImageSha256, HashOf(std::string(bytes.begin(), bytes.end()), 1 << 20)) << padTo;
  }
}
}  // namespace
