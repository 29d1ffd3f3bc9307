// SPDX-License-Identifier: MIT
// Whole runs on a board whose lines write a caller log each (CALLER with "*", "%k" or
// "%K"): the reports are those of one log holding every line's calls merged by when each
// call ended, each log is pruned as it would be alone, and a log that cannot be used ends
// the run as the one log does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace korven {
namespace {

using testing::kLastFile;
using testing::kLoadFile;
using testing::kLogFile;
using testing::kReported;
using testing::kToday;
using testing::RunIn;
using testing::RunOptions;
using testing::SameBytes;
using testing::TempDir;

constexpr Date kTenDaysOld{12, 12, 2026};

std::string Config(std::string_view caller) {
  return "BOXNAME Node Box\r\nCALLER " + std::string(caller) + "\r\nAUSLAST " + std::string(kLoadFile) +
         "\r\nLASTCALL " + std::string(kLastFile) + "\r\nTASK 4\r\n";
}

// The call number `index` of the log at `position` among `logs` logs: its log-off stamp
// orders the calls of all logs round by round (the first call of every log, then the
// second, ...), the first 25 of each log ten days old, the rest of the reported day.
// With `sameStamps` every log's call of a round ends at the same minute.
testing::TestCall NodeCall(int line, std::size_t position, std::size_t logs, int index, bool sameStamps) {
  const bool old = index < 25;
  const int round = old ? index : index - 25;
  const int minute = (sameStamps ? round * 2 : round * static_cast<int>(logs) + static_cast<int>(position)) + 1;
  testing::TestCall call;
  call.Name = "Line " + std::to_string(line) + " call " + std::to_string(index);
  call.Login = call.Logoff = old ? kTenDaysOld : kReported;
  call.LoginHour = 0;
  call.LoginMinute = 0;
  call.LogoffHour = static_cast<std::uint16_t>(minute / 60);
  call.LogoffMinute = static_cast<std::uint16_t>(minute % 60);
  call.Task = static_cast<std::uint16_t>(line);
  call.DownloadKb = static_cast<std::uint16_t>(line * 100 + index);
  return call;
}

constexpr int kCallsPerLog = 55;

std::string NodeLogBytes(int line, std::size_t position, std::size_t logs, bool sameStamps) {
  std::string bytes;
  for (int index = 0; index < kCallsPerLog; ++index) bytes += testing::RecordBytes(NodeCall(line, position, logs, index, sameStamps));
  return bytes;
}

// A log of the given lines' calls merged round by round, in the order of the lines: the
// order a merge by log-off stamp gives them, a tie going to the lower line.
std::string RoundByRound(const std::vector<int>& lines, bool sameStamps) {
  std::string bytes;
  for (int index = 0; index < kCallsPerLog; ++index) {
    for (std::size_t position = 0; position < lines.size(); ++position) {
      bytes += testing::RecordBytes(NodeCall(lines[position], position, lines.size(), index, sameStamps));
    }
  }
  return bytes;
}

// What a run on a board with the one log makes of it: its screens and the pruned log.
struct OneLogRun {
  std::string Chart, List, Log;
};
OneLogRun RunOnOneLog(const std::string& log, BuildProfile profile) {
  TempDir dir;
  dir.Write("KORVEN.CFG", Config(kLogFile));
  dir.Write(kLogFile, log);
  RunOptions options;
  options.Profile = profile;
  testing::RunResult result = RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  return {dir.Read(kLoadFile), dir.Read(kLastFile), dir.Read(kLogFile)};
}

struct Build {
  const char* Name;
  BuildProfile Profile;
};
const Build kBuilds[] = {{"korven", CheckedBuild()}, {"korven-dos", DosBuild()}};

struct NodeCase {
  const char* Name;
  std::string Caller;
  std::vector<int> Lines;          // the lines that have a log, ascending
  std::vector<std::string> Files;  // their names, as the board makes them
  bool SameStamps = false;
};

TEST(NodeLogsTest, TheReportsAreThoseOfTheMergedLogAndEachLogIsPrunedAsIfAlone) {
  const NodeCase cases[] = {
      {"callers*, line 1", "callers*", {1}, {"callers01.bbs"}},
      {"callers*.bbs, lines 0, 15, 16", "callers*.bbs", {0, 15, 16}, {"callers00.bbs", "callers0f.bbs", "callers10.bbs"}},
      {"log/c*.dat, lines 2, 10", "log/c*.dat", {2, 10}, {"log/c02.dat", "log/c0a.dat"}},
      {"callers%k, lines 1, 2, 10, 255", "callers%k", {1, 2, 10, 255},
       {"callers1.bbs", "callers2.bbs", "callers10.bbs", "callers255.bbs"}},
      {"callers%K.bbs, lines 10, 255", "callers%K.bbs", {10, 255}, {"callers0a.bbs", "callersff.bbs"}},
#ifndef _WIN32  // a "*" in a file's name
      {"a*b*, lines 1, 16 (the first * only)", "a*b*", {1, 16}, {"a01b*.bbs", "a10b*.bbs"}},
#endif
      {"equal stamps across 4 logs", "callers*", {0, 1, 2, 255},
       {"callers00.bbs", "callers01.bbs", "callers02.bbs", "callersff.bbs"}, true},
  };
  for (const Build& build : kBuilds) {
    for (const NodeCase& c : cases) {
      const std::string where = std::string(build.Name) + ", " + c.Name;
      TempDir dir;
      dir.Write("KORVEN.CFG", Config(c.Caller));
      std::filesystem::create_directories(dir.Path("log"));
      std::vector<std::string> logs;
      for (std::size_t position = 0; position < c.Lines.size(); ++position) {
        logs.push_back(NodeLogBytes(c.Lines[position], position, c.Lines.size(), c.SameStamps));
        dir.Write(c.Files[position], logs.back());
      }
      RunOptions options;
      options.Profile = build.Profile;
      testing::RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput, "") << where;

      const OneLogRun merged = RunOnOneLog(RoundByRound(c.Lines, c.SameStamps), build.Profile);
      EXPECT_TRUE(SameBytes(dir.Read(kLoadFile), merged.Chart)) << where;
      EXPECT_TRUE(SameBytes(dir.Read(kLastFile), merged.List)) << where;
      for (std::size_t position = 0; position < c.Lines.size(); ++position) {
        const std::string pruned = RunOnOneLog(logs[position], build.Profile).Log;
        EXPECT_LT(pruned.size(), logs[position].size()) << where;
        EXPECT_TRUE(SameBytes(dir.Read(c.Files[position]), pruned)) << where << ": " << c.Files[position];
      }
    }
  }
}

// The merge takes, at each step, the log whose next call ended first: the calls of one
// log are never reordered, even where their stamps are out of order.
TEST(NodeLogsTest, TheMergeKeepsTheOrderOfEachLog) {
  auto call = [](int line, int minute, const char* name) {
    testing::TestCall c = testing::Call(kReported, 0, 0, kReported, 1, minute, name);
    c.Task = static_cast<std::uint16_t>(line);
    return testing::RecordBytes(c);
  };
  // Line 1 logged a call ending at 1:50 before one ending at 1:10.
  const std::string one = call(1, 50, "A50") + call(1, 10, "A10");
  const std::string two = call(2, 20, "B20") + call(2, 30, "B30");
  for (const Build& build : kBuilds) {
    TempDir dir;
    dir.Write("KORVEN.CFG", Config("callers*"));
    dir.Write("callers01.bbs", one);
    dir.Write("callers02.bbs", two);
    RunOptions options;
    options.Profile = build.Profile;
    EXPECT_EQ(RunIn(dir, options).ExitCode, 0) << build.Name;
    const std::string expected = call(2, 20, "B20") + call(2, 30, "B30") + call(1, 50, "A50") + call(1, 10, "A10");
    EXPECT_TRUE(SameBytes(dir.Read(kLastFile), RunOnOneLog(expected, build.Profile).List)) << build.Name;
    EXPECT_EQ(dir.Read("callers01.bbs"), one) << build.Name;
    EXPECT_EQ(dir.Read("callers02.bbs"), two) << build.Name;
  }
}

// What is no line's log: a name the pattern does not make, a folder of a name it makes;
// and a board where no line's log is there ends as the missing log ends.
TEST(NodeLogsTest, OnlyTheNamesThePatternMakesAreLogs) {
#ifdef _WIN32
  const char* const kPlanted[] = {"callers1.bbs", "callers07", "callers.bbs"};
#else
  const char* const kPlanted[] = {"callersFF.bbs", "callers1.bbs", "callers07", "callers.bbs", "callers0F.bbs"};
#endif
  const std::string one = NodeLogBytes(1, 0, 1, false);
  const std::string planted = NodeLogBytes(7, 0, 1, false);
  for (const Build& build : kBuilds) {
    TempDir dir;
    dir.Write("KORVEN.CFG", Config("callers*"));
    dir.Write("callers01.bbs", one);
    // Upper-case hex digits, decimal, no ".bbs", the pattern itself: none of them the
    // board's names for a line. (Where letter case tells no names apart, Windows,
    // "callersFF.bbs" is line 255's own.)
    for (const char* name : kPlanted) dir.Write(name, planted);
    std::filesystem::create_directories(dir.Path("callers03.bbs"));
    RunOptions options;
    options.Profile = build.Profile;
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << build.Name << ": " << result.ErrorOutput;
    const OneLogRun alone = RunOnOneLog(one, build.Profile);
    EXPECT_TRUE(SameBytes(dir.Read(kLastFile), alone.List)) << build.Name;
    EXPECT_TRUE(SameBytes(dir.Read("callers01.bbs"), alone.Log)) << build.Name;
    for (const char* name : kPlanted) {
      EXPECT_EQ(dir.Read(name), planted) << build.Name << ": " << name;
    }
  }
}

// The endings of one log, by the first log that has one, in ascending line order.
struct EndingCase {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Files;  // name, bytes
  int ExitCode;
  std::string ErrorLine;  // the standard error, after the program's name
  bool MissingLogMessage = false;
};

TEST(NodeLogsTest, ABrokenLogOrNoLogEndsTheRunAsTheOneLogDoes) {
  const std::string good = NodeLogBytes(1, 0, 1, false);
  const std::string full = testing::BoardLog(8002, 0, kToday);
  const std::string broken = good + std::string(100, 'x');
  const std::string zeros(3 * kRecordSize, '\0');
  const EndingCase cases[] = {
      {"a log ending in a broken record, the first of two broken ones",
       {{"callers01.bbs", good}, {"callers0a.bbs", broken}, {"callers0b.bbs", full}},
       100,
       ": error 100: read \"callers0a.bbs\": the caller log ends in a broken record (100 of 128 bytes)\n"},
      {"a log of 8002 records, before a broken one",
       {{"callers01.bbs", good}, {"callers0a.bbs", full}, {"callers0b.bbs", broken}},
       203,
       ": error 203: read \"callers0a.bbs\": the caller log holds more than 8001 records\n"},
      {"an empty log", {{"callers00.bbs", ""}, {"callers01.bbs", good}}, 100,
       ": error 100: read \"callers00.bbs\": the caller log is empty\n"},
      {"a log of records of zero bytes only", {{"callers01.bbs", good}, {"callers02.bbs", zeros}}, 100,
       ": error 100: read \"callers02.bbs\": the caller log holds no call, only records of zero bytes\n"},
      {"no log of any line, only names the pattern does not make", {{"callers1.bbs", good}, {"callers.bbs", good}}, 0,
       ": open \"callers*\": No such file or directory (no line's log by the name \"callers*\", lines 0 to 255)\n", true},
      {"no log, no folder", {}, 0, "", true},
  };
  for (const Build& build : kBuilds) {
    for (const EndingCase& c : cases) {
      const std::string where = std::string(build.Name) + ", " + c.Name;
      const bool noFolder = c.Files.empty();
      TempDir dir;
      dir.Write("KORVEN.CFG", Config(noFolder ? "gone/callers*" : "callers*"));
      dir.Write(kLoadFile, "old chart");
      dir.Write(kLastFile, "old list");
      for (const auto& [name, bytes] : c.Files) dir.Write(name, bytes);
      RunOptions options;
      options.Profile = build.Profile;
      testing::RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, c.ExitCode) << where;
      if (noFolder) {
        EXPECT_EQ(result.ErrorOutput, std::string(build.Profile.Name) + ": open \"gone/callers*\": No such file or directory (at \"gone\")\n")
            << where;
      } else {
        EXPECT_EQ(result.ErrorOutput, std::string(build.Profile.Name) + c.ErrorLine) << where;
      }
      if (c.MissingLogMessage) {
        // The console of a run whose one log is missing.
        TempDir missing;
        missing.Write("KORVEN.CFG", Config(kLogFile));
        RunOptions same;
        same.Profile = build.Profile;
        EXPECT_TRUE(SameBytes(result.Output, RunIn(missing, same).Output)) << where;
      }
      EXPECT_EQ(dir.Read(kLoadFile), "old chart") << where;
      EXPECT_EQ(dir.Read(kLastFile), "old list") << where;
      for (const auto& [name, bytes] : c.Files) EXPECT_EQ(dir.Read(name), bytes) << where << ": " << name;
    }
  }
}

// A display file that names any line's log, not only the first, is one that cannot be
// written: the run ends as for a display file that names the one log.
TEST(NodeLogsTest, ADisplayFileThatNamesALinesLogIsRefused) {
  const std::string one = NodeLogBytes(1, 0, 2, false), two = NodeLogBytes(2, 1, 2, false);
  for (const Build& build : kBuilds) {
    TempDir dir;
    dir.Write("KORVEN.CFG", "CALLER callers*\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL ./callers02.bbs\r\nTASK 2\r\n");
    dir.Write("callers01.bbs", one);
    dir.Write("callers02.bbs", two);
    RunOptions options;
    options.Profile = build.Profile;
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << build.Name;
#ifdef _WIN32
    // Windows follows the path itself: it is shown as written.
    const std::string shown = "./callers02.bbs";
#else
    const std::string shown = "callers02.bbs";
#endif
    EXPECT_EQ(result.ErrorOutput, std::string(build.Profile.Name) + ": open \"" + shown + "\": names the caller log\n") << build.Name;
    EXPECT_EQ(dir.Read("callers01.bbs"), one) << build.Name;
    EXPECT_EQ(dir.Read("callers02.bbs"), two) << build.Name;
  }
}

// Records of zero bytes in one line's log are no calls: the merge leaves them out, and
// that log is written anew without them, as the one log would be.
TEST(NodeLogsTest, RecordsOfZeroBytesInALineLogAreLeftOut) {
  const std::string one = NodeLogBytes(1, 0, 2, false);
  const std::string two = NodeLogBytes(2, 1, 2, false);
  const std::string gappy = two.substr(0, 40 * kRecordSize) + std::string(2 * kRecordSize, '\0') + two.substr(40 * kRecordSize);
  for (const Build& build : kBuilds) {
    TempDir dir;
    dir.Write("KORVEN.CFG", Config("callers*"));
    dir.Write("callers01.bbs", one);
    dir.Write("callers02.bbs", gappy);
    RunOptions options;
    options.Profile = build.Profile;
    EXPECT_EQ(RunIn(dir, options).ExitCode, 0) << build.Name;
    EXPECT_TRUE(SameBytes(dir.Read(kLastFile), RunOnOneLog(RoundByRound({1, 2}, false), build.Profile).List)) << build.Name;
    EXPECT_TRUE(SameBytes(dir.Read("callers02.bbs"), RunOnOneLog(gappy, build.Profile).Log)) << build.Name;
  }
}

// The DOS build cuts the CALLER path to 79 characters before it looks for the pattern:
// the part after the cut is no part of the logs' names. The checked build takes the
// whole path, whose names name no file here. A name whose path would be longer than
// the cut the DOS build cannot open, as any path: it is none for that build.
TEST(NodeLogsTest, TheDosBuildLooksForThePatternInThePathItCut) {
  const std::string folder = std::string(79 - std::string_view("/callers%K.bbs").size(), 'n');
  const std::string one = NodeLogBytes(1, 0, 1, false);
  for (const Build& build : kBuilds) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path(folder));
    dir.Write("KORVEN.CFG", Config(folder + "/callers%K.bbs-cut-off"));
    dir.Write(folder + "/callers01.bbs", one);
    RunOptions options;
    options.Profile = build.Profile;
    testing::RunResult result = RunIn(dir, options);
    if (build.Profile.Checked) {
      EXPECT_NE(result.ErrorOutput.find("No such file or directory (no line's log by the name \"callers%K.bbs-cut-off\""),
                std::string::npos)
          << result.ErrorOutput;
      EXPECT_EQ(dir.Read(folder + "/callers01.bbs"), one);
    } else {
      EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
      EXPECT_TRUE(SameBytes(dir.Read(folder + "/callers01.bbs"), RunOnOneLog(one, build.Profile).Log));
    }
    // "callers*" as the last 9 of 79 characters makes names of 84.
    const std::string longer = folder + std::string(5, 'n');
    std::filesystem::create_directories(dir.Path(longer));
    ASSERT_EQ((longer + "/callers*").size(), 79u);
    dir.Write("KORVEN.CFG", Config(longer + "/callers*"));
    dir.Write(longer + "/callers01.bbs", one);
    result = RunIn(dir, options);
    if (build.Profile.Checked) {
      EXPECT_EQ(result.ErrorOutput, "");
      EXPECT_TRUE(dir.Read(longer + "/callers01.bbs") != one);
    } else {
      EXPECT_NE(result.ErrorOutput.find("(no line's log by the name \"callers*\""), std::string::npos) << result.ErrorOutput;
      EXPECT_TRUE(dir.Read(longer + "/callers01.bbs") == one);
    }
  }
}

// What an earlier run left beside the lines' logs names no log: each file is taken into
// the log that holds one of its calls, and into no other. A file whose calls no log
// holds stays, named once; one that holds no call goes as a stale file.
TEST(NodeLogsTest, WhatEarlierRunsLeftGoesIntoTheLogWhoseCallsItHolds) {
  using testing::SerialRecord;
  const std::string one = SerialRecord(1, kToday) + SerialRecord(2, kToday);
  const std::string gone = SerialRecord(10, kToday), kept = SerialRecord(11, kToday), lost = SerialRecord(12, kToday);
  const std::string stranger = SerialRecord(90, kToday);
  struct Case {
    const char* Name;
    const char* Left;
    std::string Bytes;
    bool TakenIntoLineTwo;  // else left as it is (or gone, when it holds no call)
    bool Stays;
  };
  const Case cases[] = {
      // A power cut undid the rename of line 2's new log.
      {"a new log", "KRV00042.NEW", kept + lost, true, false},
      // Line 2's old log under its second name; the log holds what was kept of it.
      {"a second name of an old log", "KRV00042.OLD", gone + kept + lost, true, false},
      // The journal of a rewrite in place of line 2's log.
      {"a journal", "KRV00042.JNL", testing::JournalBytes(kept + lost, 0), true, false},
      {"a new log of calls no log holds", "KRV00042.NEW", stranger, false, true},
      {"an empty new log", "KRV00042.NEW", "", false, false},
  };
  for (const Build& build : kBuilds) {
    for (const Case& c : cases) {
      const std::string where = std::string(build.Name) + ", " + c.Name;
      TempDir dir;
      dir.Write("KORVEN.CFG", Config("callers*"));
      dir.Write("callers01.bbs", one);
      dir.Write("callers02.bbs", kept);
      dir.Write(c.Left, c.Bytes);
      RunOptions options;
      options.Profile = build.Profile;
      testing::RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      EXPECT_EQ(dir.Read("callers01.bbs"), one) << where;
      EXPECT_EQ(dir.Read("callers02.bbs"), c.TakenIntoLineTwo ? kept + lost : kept) << where;
      EXPECT_EQ(dir.Exists(c.Left), c.Stays) << where;
      EXPECT_EQ(result.ErrorOutput.find("KRV00042") != std::string::npos, c.Stays) << where << ": " << result.ErrorOutput;
    }
  }
}

}  // namespace
}  // namespace korven
