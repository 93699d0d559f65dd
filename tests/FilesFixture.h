// The fixture of the file tests: a console and a fresh temporary folder that is both the working
// folder and the executable's folder; no log is left open after a test.
#pragma once
#include "TestSupport.h"
#include "console/RunLog.h"
#include "image/Config.h"

class FilesTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ExeFolder = dir.Path();
  }
  void TearDown() override {
    LogSelect("");
    ConsoleTest::TearDown();
  }
  TempFolder dir;
};
