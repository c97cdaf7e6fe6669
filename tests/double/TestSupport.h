// Shared by the unit tests that run over the in-memory platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "double/FakeInProgress.h"
#include "double/PlatformFake.h"
#include "log/RunLog.h"
#include "run/Driver.h"
#include "run/Options.h"
#include "run/RunContext.h"
#include "text/Texts.h"

// `value` as `width` little-endian bytes, as Windows writes its records.
inline std::string LittleEndian(std::uint64_t value, std::size_t width) {
  std::string bytes;
  for (std::size_t i = 0; i < width; ++i) bytes += char((value >> (8 * i)) & 0xFF);
  return bytes;
}
// A $I record of the second version, telling when its item was deleted.
inline std::string RecordOfVersion2(std::int64_t deletedAt) {
  return LittleEndian(2, 8) + LittleEndian(99, 8) + LittleEndian(std::uint64_t(deletedAt), 8) +
         LittleEndian(4, 4) + std::string(8, 'n');
}

// Texts compared as UTF-8, so that a failure prints readably.
inline std::string U8(const Text& text) { return TextToUtf8(text); }
inline Text T(const std::string& utf8) { return Utf8ToText(utf8); }

// Every test starts from a fresh platform and a run of its own.
class FakePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::ResetFilesInProgress();
    NewRun();
  }
  void TearDown() override {
    EXPECT_EQ(fake::OpenFolders, 0) << "a folder was left open";
    fake::Reset();
    fake::ResetFilesInProgress();
  }

  // This test's run, its log started: made again by each SetUp, and by
  // each RunSweep, as each process of the program makes its own.
  std::unique_ptr<RunContext> run;
  void NewRun() {
    run = std::make_unique<RunContext>();
    CreateRunLog(run->log);
  }
  RunContext& Run() { return *run; }
  LogContext& Log() { return run->log; }
  WalkContext& Walk() { return run->walk; }
  BinTally& Tally() { return run->log.tally; }
  int RunSweep() {
    NewRun();
    return ::RunSweep(Run());
  }

  // This run's log lines as UTF-8.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    for (const Text& line : Log().lines) lines.push_back(U8(line));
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
