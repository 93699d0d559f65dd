// Shared fixtures of the tests: the virtual console installed as the console, a recording port
// fake, and a temporary working folder.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "board/Ports.h"
#include "console/Keys.h"
#include "console/Messages.h"
#include "image/Sha256.h"
#include "support/VirtualConsole.h"
#include "TestExes.h"

using ::testing::HasSubstr;
using ::testing::Not;

// Records every port access; reads return scripted values, then 0xFF.
class RecordingPorts : public Ports {
 public:
  struct Access {
    char dir;  // 'R' or 'W'
    uint16_t port;
    int value;  // -1 for reads
    bool operator==(const Access&) const = default;
  };
  uint8_t In(uint16_t port) override {
    log.push_back({'R', port, -1});
    if (next < reads.size()) return reads[next++];
    return 0xFF;
  }
  void Out(uint16_t port, uint8_t value) override { log.push_back({'W', port, value}); }
  std::vector<Access> log;
  std::vector<uint8_t> reads;
  size_t next = 0;
};

inline void PrintTo(const RecordingPorts::Access& a, std::ostream* os) {
  *os << a.dir << std::hex << " 0x" << a.port << " 0x" << a.value;
}

// A fresh temporary folder that is the working folder while the object lives.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qelbas_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::filesystem::path saved_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The first 12 hexadecimal digits of the image's SHA-256, as the result line gives them.
inline std::string Sha12(const std::vector<uint8_t>& bytes) {
  Sha256 h;
  h.Update(bytes.data(), bytes.size());
  return h.HexDigest().substr(0, 12);
}

// Installs a fresh virtual console and the start-up state of the console toolkit.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsole(&con);
    ResetConsoleToolkit();
  }
  void TearDown() override { SetPorts(nullptr); }

  // Watching the screen through the console's change hook. WatchRow records each new content of
  // a row's first `width` characters that `keep` accepts (a repeat of the last one is not new);
  // WatchTexts records which of the texts were ever on the screen.
  void WatchRow(int row, std::function<bool(const std::string&)> keep, size_t width = 80) {
    rowsSeen.clear();
    con.onChange = [this, row, keep = std::move(keep), width] {
      std::string text = con.Row(row).substr(0, width);
      if (keep(text) && (rowsSeen.empty() || rowsSeen.back() != text)) rowsSeen.push_back(text);
    };
  }
  void WatchTexts(std::vector<std::string> texts) {
    textsSeen.clear();
    con.onChange = [this, texts = std::move(texts)] {
      std::string screen = con.Dump();
      for (const std::string& t : texts)
        if (screen.find(t) != std::string::npos) textsSeen.insert(t);
    };
  }

  VirtualConsole con;
  std::vector<std::string> rowsSeen;
  std::set<std::string> textsSeen;
};

// A row filter for WatchRow.
inline std::function<bool(const std::string&)> StartingWith(std::string prefix) {
  return [prefix = std::move(prefix)](const std::string& row) { return row.starts_with(prefix); };
}
