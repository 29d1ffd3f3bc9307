// SPDX-License-Identifier: MIT
// Whole runs with the JSON file for the web (KORVEN.CFG's JSON), in both builds: its
// bytes, and that a JSON file which cannot be written changes nothing else of a run.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "callerlog/log_files.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::Call;
using testing::kDayBefore;
using testing::kGermanBanner;
using testing::kLastFile;
using testing::kLoadFile;
using testing::kLogFile;
using testing::kReported;
using testing::kToday;
using testing::RunIn;
using testing::RunOptions;
using testing::RunResult;
using testing::SameBytes;
using testing::TempDir;
using testing::TestCall;

constexpr std::string_view kJsonFile = "board.json";
constexpr Date kOld{10, 12, 2026};

std::string Log(const std::vector<TestCall>& calls) {
  std::string bytes;
  for (const TestCall& call : calls) bytes += testing::RecordBytes(call);
  return bytes;
}

// Two old calls, the four calls of the load chart's worked example, and four calls of
// today under names that test the JSON text: CP437 letters and quotes, the sysop's
// (hidden), control bytes and a backslash, and a field with an older name behind its NUL.
std::string WebLog() {
  std::vector<TestCall> calls = {Call(kOld, 8, 0, kOld, 8, 30, "Old Caller"), Call(kOld, 9, 0, kOld, 9, 5, "Old Caller"),
                                 Call(kReported, 9, 50, kReported, 11, 20), Call(kReported, 10, 30, kReported, 10, 45),
                                 Call(kDayBefore, 23, 40, kReported, 0, 25), Call(kReported, 23, 45, kToday, 0, 10)};
  TestCall juergen = Call(kToday, 1, 0, kToday, 1, 20, "J\x81rgen \"JJ\" M\x94ller");
  juergen.DownloadKb = 1500;
  juergen.UploadKb = 12;
  juergen.Task = 2;
  calls.push_back(juergen);
  calls.push_back(Call(kToday, 2, 0, kToday, 2, 10, "Test Sysop"));
  TestCall control = Call(kToday, 3, 0, kToday, 3, 59, "Tab\tLf\nCr\rBs\bFf\f\x01\x1B\x7F \\ end");
  control.Task = 65535;
  calls.push_back(control);
  calls.push_back(Call(kToday, 4, 0, kToday, 4, 30, std::string("Anna\0Old Name", 13)));
  return Log(calls);
}

std::string WebConfig(std::string_view jsonLine) {
  return testing::StandardConfig("Web \"Box\" \\ One", 2) + "HIDE test   SYSOP\r\n" + std::string(jsonLine);
}

std::string CallJson(std::string_view name, std::string_view login, std::string_view logoff, int down, int up,
                     int line) {
  return "{\"name\":\"" + std::string(name) + "\",\"login\":\"" + std::string(login) + "\",\"logoff\":\"" +
         std::string(logoff) + "\",\"down_kb\":" + std::to_string(down) + ",\"up_kb\":" + std::to_string(up) +
         ",\"line\":" + std::to_string(line) + "}";
}

// WebLog's JSON file, written out by hand.
const std::string kWebJson =
    "{\"board\":\"Web \\\"Box\\\" \\\\ One\",\"day\":\"2026-12-21\",\"lines\":2,"
    "\"load\":[25,0,0,0,0,0,0,0,0,10,75,20,0,0,0,0,0,0,0,0,0,0,0,15],\"calls\":[" +
    CallJson("Anna", "2026-12-22T04:00", "2026-12-22T04:30", 0, 0, 1) + "," +
    CallJson("Tab\\tLf\\nCr\\rBs\\bFf\\f\\u0001\\u001b\x7F \\\\ end", "2026-12-22T03:00", "2026-12-22T03:59", 0, 0,
             65535) +
    "," + CallJson("J\xC3\xBCrgen \\\"JJ\\\" M\xC3\xB6ller", "2026-12-22T01:00", "2026-12-22T01:20", 1500, 12, 2) + "," +
    CallJson("Sample Caller", "2026-12-21T23:45", "2026-12-22T00:10", 0, 0, 1) + "," +
    CallJson("Sample Caller", "2026-12-20T23:40", "2026-12-21T00:25", 0, 0, 1) + "," +
    CallJson("Sample Caller", "2026-12-21T10:30", "2026-12-21T10:45", 0, 0, 1) + "," +
    CallJson("Sample Caller", "2026-12-21T09:50", "2026-12-21T11:20", 0, 0, 1) + "," +
    CallJson("Old Caller", "2026-12-10T09:00", "2026-12-10T09:05", 0, 0, 1) + "," +
    CallJson("Old Caller", "2026-12-10T08:00", "2026-12-10T08:30", 0, 0, 1) + "]}\n";

// What a run leaves that a sysop, the board or a batch file sees: all but the JSON file.
struct Seen {
  int ExitCode = 0;
  std::string Output, ErrorOutput, Load, Last, Log;
  std::vector<std::string> Names;  // the folder's, the JSON file left out
  bool operator==(const Seen&) const = default;
};

Seen SeenIn(const TempDir& dir, const RunResult& result) {
  Seen seen{result.ExitCode, result.Output, result.ErrorOutput, "", "", "", {}};
  if (dir.Exists(kLoadFile)) seen.Load = dir.Read(kLoadFile);
  if (dir.Exists(kLastFile)) seen.Last = dir.Read(kLastFile);
  if (dir.Exists(kLogFile)) seen.Log = dir.Read(kLogFile);
  for (const std::string& name : dir.Names()) {
    if (name != kJsonFile) seen.Names.push_back(name);
  }
  return seen;
}

std::string Describe(const Seen& seen) {
  std::string names;
  for (const std::string& name : seen.Names) names += name + " ";
  return "exit " + std::to_string(seen.ExitCode) + ", stderr \"" + seen.ErrorOutput + "\", files " + names;
}

// A board of WebLog with this configuration and, when given, the screens and JSON file
// of an earlier run.
struct Board {
  Board(const std::string& config, const std::string& log = WebLog()) {
    dir.Write("KORVEN.CFG", config);
    if (!log.empty()) dir.Write(kLogFile, log);
  }
  TempDir dir;
};

RunResult RunOn(const Board& board, BuildProfile profile, RunOptions options = {}) {
  options.Profile = profile;
  return RunIn(board.dir, options);
}

TEST(WebJsonRunTest, BothBuildsWriteTheFileAndNothingElseChanges) {
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    Board without(WebConfig(""));
    const Seen expected = SeenIn(without.dir, RunOn(without, profile));
    ASSERT_EQ(expected.ExitCode, 0) << expected.ErrorOutput;
    for (std::string_view line : {"JSON board.json\r\n", "json   board.json  \r\n", "JSON other.json\r\nJSON board.json\r\n"}) {
      Board with(WebConfig(line));
      const RunResult result = RunOn(with, profile);
      EXPECT_EQ(SeenIn(with.dir, result), expected) << profile.Name << ": " << Describe(SeenIn(with.dir, result));
      EXPECT_TRUE(SameBytes(with.dir.Read(kJsonFile), kWebJson)) << profile.Name << ", " << line;
    }
    // A JSON line without a path is no JSON file.
    Board off(WebConfig("JSON board.json\r\nJSON\r\n"));
    EXPECT_EQ(SeenIn(off.dir, RunOn(off, profile)), expected) << profile.Name;
    EXPECT_FALSE(off.dir.Exists(kJsonFile));
    // An earlier JSON file is replaced whole, and its folder keeps no new file of the run.
    Board again(WebConfig("JSON web/board.json\r\n"));
    std::filesystem::create_directory(again.dir.Path("web"));
    again.dir.Write("web/board.json", std::string(5000, 'x'));
    EXPECT_EQ(RunOn(again, profile).ExitCode, 0);
    EXPECT_TRUE(SameBytes(again.dir.Read("web/board.json"), kWebJson)) << profile.Name;
    EXPECT_EQ(testing::TempDirNames(again.dir.Path("web")), std::vector<std::string>{"board.json"});
  }
}

// The load is the chart's sums of the reported day, whether the chart is due or not: a
// log that begins on the reported day has no chart written, and still its load; a log
// whose calls ended on dates that cannot be has none recent, and 24 zeros.
TEST(WebJsonRunTest, TheLoadWhetherOrNotTheChartIsDue) {
  TestCall damaged = Call(kToday, 1, 0, kToday, 1, 30, "Damaged");
  damaged.Logoff = {0, 0, 1980};
  struct Case {
    std::string what, log, load;
  };
  const Case cases[] = {
      {"a log from the reported day on",
       Log({Call(kReported, 9, 50, kReported, 11, 20), Call(kReported, 10, 30, kReported, 10, 45)}),
       "[0,0,0,0,0,0,0,0,0,10,75,20,0,0,0,0,0,0,0,0,0,0,0,0]"},
      {"calls of today only", Log({Call(kToday, 9, 50, kToday, 11, 20)}), "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"},
      {"damaged log-off dates", Log({damaged}), "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"},
  };
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    for (const Case& c : cases) {
      Board board(WebConfig("JSON board.json\r\n"), c.log);
      board.dir.Write(kLoadFile, "the chart of the last run");
      const RunResult result = RunOn(board, profile);
      EXPECT_EQ(result.ExitCode, 0) << c.what;
      EXPECT_EQ(result.ErrorOutput, "") << c.what;
      EXPECT_EQ(board.dir.Read(kLoadFile), "the chart of the last run") << c.what;
      const std::string json = board.dir.Read(kJsonFile);
      EXPECT_NE(json.find(",\"load\":" + c.load + ",\"calls\":[{"), std::string::npos) << c.what << ": " << json;
    }
  }
}

// A run that ends before the list (the log not found, too old for a chart) writes no
// JSON file and leaves an earlier one as it was.
TEST(WebJsonRunTest, ARunThatEndsBeforeTheListWritesNoJsonFile) {
  struct Case {
    std::string what, log;
  };
  const Case cases[] = {{"no log", ""}, {"a log too old", Log({Call(kOld, 8, 0, kOld, 8, 30, "Old Caller")})}};
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    for (const Case& c : cases) {
      for (bool earlier : {false, true}) {
        Board board(WebConfig("JSON board.json\r\n"), c.log);
        if (earlier) board.dir.Write(kJsonFile, "the JSON of the last run");
        EXPECT_EQ(RunOn(board, profile).ExitCode, 0) << c.what;
        EXPECT_EQ(board.dir.Exists(kJsonFile), earlier) << c.what;
        if (earlier) {
          EXPECT_EQ(board.dir.Read(kJsonFile), "the JSON of the last run") << c.what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korven
