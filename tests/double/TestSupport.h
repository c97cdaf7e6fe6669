// Shared by the unit tests that run over the in-memory platform.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bins/BinChoice.h"
#include "double/FakeJournal.h"
#include "double/PlatformFake.h"
#include "log/RunLog.h"
#include "log/Tally.h"
#include "run/Options.h"
#include "text/Texts.h"

// Texts compared as UTF-8, so that a failure prints readably.
inline std::string U8(const Text& text) { return TextToUtf8(text); }
inline Text T(const std::string& utf8) { return Utf8ToText(utf8); }

// Every test starts from a fresh platform and fresh program state.
class FakePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::ResetJournals();
    Settings = RunSettings{};
    Mode = SweepMode{};
    ResetTally();
    CreateRunLog();
  }
  void TearDown() override {
    EXPECT_EQ(fake::OpenFolders, 0) << "a folder was left open";
    fake::Reset();
    fake::ResetJournals();
  }

  // This run's log lines as UTF-8.
  static std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    for (const Text& line : Log.lines) lines.push_back(U8(line));
    return lines;
  }
  // Gives the program these parameters, on Windows through a raw command line.
  static void SetParameters(const std::vector<Text>& parameters) {
    if (WindowsPaths) {
      fake::Line.whole = true;
      fake::Line.text = u"binsweep.exe";
      for (const Text& p : parameters) fake::Line.text += u" \"" + p + u"\"";
    } else {
      fake::Line.parameters = parameters;
    }
  }
  // A path below the fake tree's base, parts given with "/".
  static std::string Below(const std::string& relative) {
    std::string path = U8(fake::TreeBase);
    const char separator = char(PathSeparator);
    if (relative.empty()) return path;
    path += separator;
    for (char c : relative) path += c == '/' ? separator : c;
    return path;
  }
};
