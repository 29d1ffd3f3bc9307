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
#include <memory>
#include <regex>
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

// A new screen's name is drawn anew by each run: outcomes are compared without it.
std::string WithoutNewFileNames(std::string text) {
  static const std::regex kNewFile("KRV[0-9A-Z]{5}\\.TMP");
  return std::regex_replace(text, kNewFile, "KRV?????.TMP");
}

Seen SeenIn(const TempDir& dir, const RunResult& result) {
  Seen seen{result.ExitCode, result.Output, WithoutNewFileNames(result.ErrorOutput), "", "", "", {}};
  if (dir.Exists(kLoadFile)) seen.Load = dir.Read(kLoadFile);
  if (dir.Exists(kLastFile)) seen.Last = dir.Read(kLastFile);
  if (dir.Exists(kLogFile)) seen.Log = dir.Read(kLogFile);
  for (const std::string& name : dir.Names()) {
    if (name != kJsonFile) seen.Names.push_back(WithoutNewFileNames(name));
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

// A board whose lines write a log each: the JSON file is that of the calls of all logs
// merged, as the list is. Here the first line's calls all ended before the second's, so
// the merge is WebLog; a JSON path that names one of the logs is refused as the one log.
TEST(WebJsonRunTest, TheLinesLogsGiveTheFileOfTheirMergedCalls) {
  const std::string log = WebLog();
  const std::string first = log.substr(0, 6 * kRecordSize), second = log.substr(6 * kRecordSize);
  auto config = [](std::string_view json) {
    std::string text = WebConfig("JSON " + std::string(json) + "\r\n");
    const std::string one = "CALLER " + std::string(kLogFile);
    return text.replace(text.find(one), one.size(), "CALLER callers*");
  };
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", config(kJsonFile));
    dir.Write("callers01.bbs", first);
    dir.Write("callers02.bbs", second);
    RunOptions options;
    options.Profile = profile;
    RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << profile.Name << ": " << result.ErrorOutput;
    EXPECT_EQ(result.ErrorOutput, "") << profile.Name;
    EXPECT_TRUE(SameBytes(dir.Read(kJsonFile), kWebJson)) << profile.Name;

    TempDir refused;
    refused.Write("KORVEN.CFG", config("callers02.bbs"));
    refused.Write("callers01.bbs", first);
    refused.Write("callers02.bbs", second);
    result = RunIn(refused, options);
    EXPECT_EQ(result.ExitCode, 0) << profile.Name;
    EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + ": open \"callers02.bbs\": names the caller log\n") << profile.Name;
    EXPECT_EQ(refused.Read("callers02.bbs"), second) << profile.Name;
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


// A JSON path that cannot be written, or that names the caller log, KORVEN.CFG or a
// display file under any spelling or link: the run is the run without JSON, with one
// line on the standard error more, and the file it names is as that run leaves it.
TEST(WebJsonRunTest, AFileThatCannotBeWrittenIsLeftOutWithOneLine) {
  struct Case {
    std::string path, line;
  };
  const Case cases[] = {
      {"nofolder/board.json", ": open \"nofolder/board.json\": No such file or directory (at \"nofolder\")\n"},
      {"CALLERS.BBS", ": open \"CALLERS.BBS\": names the caller log\n"},
#ifdef _WIN32
      // Windows follows the path itself: it is shown as written.
      {"./CALLERS.BBS", ": open \"./CALLERS.BBS\": names the caller log\n"},
#else
      {"./CALLERS.BBS", ": open \"CALLERS.BBS\": names the caller log\n"},
#endif
      {"KORVEN.CFG", ": open \"KORVEN.CFG\": names KORVEN.CFG\n"},
      {"LASTCALL.BBS", ": open \"LASTCALL.BBS\": names a display file\n"},
      {"AUSLAST.BBS", ": open \"AUSLAST.BBS\": names a display file\n"},
#ifndef _WIN32
      // (Windows gives no reason of its own for a folder opened as a file.)
      {"web", ": open \"web\": Is a directory\n"},
#endif
#ifndef _WIN32
      {"log-link.json", ": open \"CALLERS.BBS\": names the caller log\n"},
      {"list-link.json", ": open \"LASTCALL.BBS\": names a display file\n"},
#endif
  };
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    Board without(WebConfig(""));
    without.dir.Write(kLoadFile, "");
    without.dir.Write(kLastFile, "");
    const Seen expected = SeenIn(without.dir, RunOn(without, profile));
    for (const Case& c : cases) {
      Board board(WebConfig("JSON " + c.path + "\r\n"));
      board.dir.Write(kLoadFile, "");
      board.dir.Write(kLastFile, "");
      std::filesystem::create_directory(board.dir.Path("web"));
#ifndef _WIN32
      ASSERT_EQ(::symlink(kLogFile.data(), board.dir.Path("log-link.json").c_str()), 0);
      ASSERT_EQ(::symlink(kLastFile.data(), board.dir.Path("list-link.json").c_str()), 0);
#endif
      Seen seen = SeenIn(board.dir, RunOn(board, profile));
      EXPECT_EQ(seen.ErrorOutput, std::string(profile.Name) + c.line) << profile.Name << ", " << c.path;
      seen.ErrorOutput.clear();
      std::erase_if(seen.Names, [](const std::string& name) { return name == "web" || name.ends_with("-link.json"); });
      EXPECT_EQ(seen, expected) << profile.Name << ", " << c.path << ": " << Describe(seen);
      EXPECT_FALSE(board.dir.Exists(kJsonFile)) << c.path;
    }
  }
}

// A failure at any operation of a run with a JSON file, in both builds: where it falls
// on an operation of the JSON file, the run is the run without JSON (exit code, console,
// screens, log and files) with one line on the standard error naming the failure, and
// the JSON file is the earlier one (or none); anywhere else, the run is a run without
// JSON with that failure, and the JSON file is the earlier one or the new one.
TEST(WebJsonRunTest, AFailureAtAnyStepOfTheJsonFileEndsNothing) {
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    for (bool earlier : {true, false}) {
      const std::string before = earlier ? "the JSON of the last run" : "";
      auto board = [&](std::string_view jsonLine) {
        auto made = std::make_unique<Board>(WebConfig(jsonLine));
        made->dir.Write(kLoadFile, "the chart of the last run");
        made->dir.Write(kLastFile, "the list of the last run");
        std::filesystem::create_directory(made->dir.Path("web"));
        if (earlier) made->dir.Write("web/board.json", before);
        return made;
      };
      // Every outcome of a run without JSON, with no failure and with one at each operation.
      std::vector<Seen> withoutJson;
      std::uint64_t count = 1;
      for (std::uint64_t failing = 0; failing <= count; ++failing) {
        auto without = board("");
        RunOptions options;
        options.FailOperation = failing;
        const RunResult result = RunOn(*without, profile, options);
        if (failing == 0) count = result.Operations;
        withoutJson.push_back(SeenIn(without->dir, result));
      }
      const Seen unfailed = withoutJson.front();
      std::set<Operation> toldKinds;
      count = 1;
      for (std::uint64_t failing = 1; failing <= count; ++failing) {
        auto with = board("JSON web/board.json\r\n");
        RunOptions options;
        options.FailOperation = failing;
        Operation kind = Operation::Open;
        std::uint64_t seenOperations = 0;
        options.Watch = [&](Operation operation, std::string_view) {
          if (++seenOperations == failing) kind = operation;
        };
        const RunResult result = RunOn(*with, profile, options);
        if (failing == 1) {
          RunOptions counting;
          count = RunOn(*board("JSON web/board.json\r\n"), profile, counting).Operations;
        }
        Seen seen = SeenIn(with->dir, result);
        const std::vector<std::string> webNames = testing::TempDirNames(with->dir.Path("web"));
        const std::string json = with->dir.Exists("web/board.json") ? with->dir.Read("web/board.json") : "";
        const std::string where = std::string(profile.Name) + ", operation " + std::to_string(failing) + " (" +
                                  std::string(OperationName(kind)) + "): " + Describe(seen);
        const bool toldOne = seen.ErrorOutput.starts_with(std::string(profile.Name) + ": ") &&
                             !seen.ErrorOutput.starts_with(std::string(profile.Name) + ": error ") &&
                             std::count(seen.ErrorOutput.begin(), seen.ErrorOutput.end(), '\n') == 1 &&
                             seen.ErrorOutput.ends_with("\n");
        Seen untold = seen;
        untold.ErrorOutput.clear();
        if (toldOne && untold == unfailed) {
          toldKinds.insert(kind);
          EXPECT_TRUE(seen.ErrorOutput.find("board.json\"") != std::string::npos ||
                      seen.ErrorOutput.find(".TMP\"") != std::string::npos)
              << where;
          // The one step after the rename: the file is the new one then.
          const bool renamed = kind == Operation::Close && json == kWebJson;
          EXPECT_TRUE(json == before || renamed) << where;
          EXPECT_EQ(webNames, earlier || renamed ? std::vector<std::string>{"board.json"} : std::vector<std::string>{})
              << where;
        } else {
          EXPECT_NE(std::find(withoutJson.begin(), withoutJson.end(), seen), withoutJson.end()) << where;
          EXPECT_TRUE(json == before || json == kWebJson) << where << ": " << json.size() << " bytes";
          for (const std::string& name : webNames) EXPECT_EQ(name, "board.json") << where;
        }
      }
      // The sweep reached each step of the JSON file: its probe, its bytes, its flush
      // and its rename.
      std::set<Operation> steps = {Operation::Write, Operation::Flush, Operation::Rename};
      if (earlier) steps.insert(Operation::Open);
      for (Operation step : steps) EXPECT_TRUE(toldKinds.count(step)) << profile.Name << ": " << OperationName(step);
      // The new file's making is not among them: where one way of making it fails (a
      // file without a name, then its name), it is made under a name of its own instead.
    }
  }
}

// The DOS build's paths are cut to 79 characters, the JSON file's too.
TEST(WebJsonRunTest, DosBuildCutsTheJsonPathAt79Characters) {
  const std::string cut = "web/" + std::string(75, 'j');
  const std::string path = cut + ".json";
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    Board board(WebConfig("JSON " + path + "\r\n"));
    std::filesystem::create_directory(board.dir.Path("web"));
    const RunResult result = RunOn(board, profile);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.ErrorOutput, "");
    const std::string written = profile.Checked ? path : cut;
    EXPECT_EQ(testing::TempDirNames(board.dir.Path("web")), std::vector<std::string>{written.substr(4)}) << profile.Name;
    EXPECT_TRUE(SameBytes(board.dir.Read(written), kWebJson)) << profile.Name;
  }
}

// The real programs: both write what the run in process writes, on today's date.
TEST(WebJsonRunTest, BothProgramsWriteTheFile) {
  const Date today = testing::SystemToday();
  const std::string log = testing::BoardLog(300, 40, today);
  const std::string config = WebConfig("JSON board.json\r\n");
  const testing::RunAlone expected(log, config, today);
  ASSERT_TRUE(expected.dir.Exists(kJsonFile));
  for (const std::string binary : {KORVEN_BINARY, KORVEN_DOS_BINARY}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", config);
    dir.Write(kLogFile, log);
    const RunResult result = testing::RunBinary(binary, dir.Path());
    EXPECT_EQ(result.ExitCode, 0) << binary << ": " << result.ErrorOutput;
    EXPECT_EQ(result.ErrorOutput, "") << binary;
    EXPECT_TRUE(SameBytes(result.Output, kGermanBanner)) << binary;
    for (std::string_view name : {kLoadFile, kLastFile, kLogFile, kJsonFile}) {
      EXPECT_TRUE(SameBytes(dir.Read(name), expected.Read(name))) << binary << " " << name;
    }
  }
}

}  // namespace
}  // namespace korven
