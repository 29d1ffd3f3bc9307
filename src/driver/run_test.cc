// SPDX-License-Identifier: MIT
#include "driver/run.h"

#include <gtest/gtest.h>

#include "reports/last_callers.h"
#include "reports/load_statistic.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::Call;
using testing::TestCall;
using testing::kLastFile;
using testing::kLoadFile;
using testing::kLogFile;
using testing::RunIn;
using testing::RunOptions;
using testing::SameBytes;
using testing::kEnglishBanner;
using testing::kGermanBanner;
using testing::TempDir;

// The display files a run must write, byte for byte, kept in testdata/ beside this file:
// made once, looked at on a screen (korven-view) and checked against the worked example
// of the load chart, so that a change to the reports shows up here as a change of bytes.
std::string Golden(std::string_view name) { return testing::TestData(name); }

std::string Log(const std::vector<TestCall>& calls) {
  std::string bytes;
  for (const TestCall& call : calls) bytes += testing::RecordBytes(call);
  return bytes;
}

using testing::kDayBefore;
using testing::kReported;
using testing::kToday;
constexpr Date kOld{10, 12, 2026};

TEST(UsesEnglishTest, AnyWordSelectsEnglish) {
  using Args = std::vector<std::string_view>;
  EXPECT_FALSE(UsesEnglish(Args{}));
  EXPECT_FALSE(UsesEnglish(Args{"   ", "\t", ""}));
  EXPECT_TRUE(UsesEnglish(Args{"x"}));
  EXPECT_TRUE(UsesEnglish(Args{" ", " deutsch "}));
}

// The log of the load chart's worked example, behind ten old calls.
std::string WorkedExampleLog() {
  std::vector<TestCall> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(Call(kOld, 8, 0, kOld, 8, 30, "Old Caller"));
  calls.push_back(Call(kReported, 9, 50, kReported, 11, 20));
  calls.push_back(Call(kReported, 10, 30, kReported, 10, 45));
  calls.push_back(Call(kDayBefore, 23, 40, kReported, 0, 25));
  calls.push_back(Call(kReported, 23, 45, kToday, 0, 10));
  return Log(calls);
}

TEST(RunTest, NormalRunWithTheLoadStatistic) {
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig("Test Box", 2));
  const std::string log = WorkedExampleLog();
  dir.Write(kLogFile, log);

  testing::RunResult result = RunIn(dir);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_TRUE(SameBytes(result.Output, kGermanBanner));
  EXPECT_EQ(result.ErrorOutput, "");

  EXPECT_TRUE(SameBytes(dir.Read(kLoadFile), Golden("worked-example-auslast.bbs")));
  EXPECT_TRUE(SameBytes(dir.Read(kLastFile), Golden("worked-example-lastcall.bbs")));
  // 14 records, fewer than 22: all survive.
  EXPECT_EQ(dir.Read(kLogFile), log);
}

// The board shows a display file at any moment of a run: at every step it finds the
// screen of the last run or the new one, whole, never an empty or a cut-off one; and a
// run that ends early leaves the last run's screens.
TEST(RunTest, ADisplayFileIsTheOldScreenOrTheNewOneAtEveryStep) {
  const std::string oldChart = "the chart of the last run", oldList = "the list of the last run";
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    int steps = 0;
    for (Operation kind : {Operation::Open, Operation::Create, Operation::Write, Operation::Flush,
                           Operation::Permissions, Operation::Rename, Operation::Close, Operation::Status}) {
      for (std::uint64_t occurrence = 1; occurrence <= 8; ++occurrence) {
        TempDir dir;
        dir.Write("KORVEN.CFG", testing::StandardConfig("Test Box", 2));
        dir.Write(kLogFile, WorkedExampleLog());
        dir.Write(kLoadFile, oldChart);
        dir.Write(kLastFile, oldList);
        bool looked = false;
        RunOptions options;
        options.Profile = profile;
        options.Prepare = [&](FaultInjector& faults) {
          faults.AtOperation(kind, occurrence, [&] {
            looked = true;
            const std::string chart = dir.Read(kLoadFile), list = dir.Read(kLastFile);
            EXPECT_TRUE(chart == oldChart || chart == Golden("worked-example-auslast.bbs"))
                << profile.Name << ", " << OperationName(kind) << " " << occurrence << ": " << chart.size() << " bytes";
            EXPECT_TRUE(list == oldList || list == Golden("worked-example-lastcall.bbs"))
                << profile.Name << ", " << OperationName(kind) << " " << occurrence << ": " << list.size() << " bytes";
          });
        };
        EXPECT_EQ(RunIn(dir, options).ExitCode, 0);
        steps += looked ? 1 : 0;
      }
    }
    EXPECT_GT(steps, 20) << profile.Name;
  }
  // A log that cannot be opened ends the run before any screen is written.
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig("Test Box", 2));
  dir.Write(kLoadFile, oldChart);
  dir.Write(kLastFile, oldList);
  RunIn(dir);
  EXPECT_EQ(dir.Read(kLoadFile), oldChart);
  EXPECT_EQ(dir.Read(kLastFile), oldList);
}

// CR, LF and CR LF all end a KORVEN.CFG line, mixed as they come: the worked example
// comes out the same in both builds whether the file opens with a comment or with
// CALLER, and an LF right after a CR adds no empty line that could shift anything.
TEST(RunTest, ConfigurationLineEndsOfEverySystem) {
  struct Case { std::string name, config; };
  const Case cases[] = {
      {"LF, comment first",
       "; KORVEN test board\nSYSOP Test Sysop\nBOXNAME Test Box\nCALLER CALLERS.BBS\n"
       "AUSLAST AUSLAST.BBS\nLASTCALL LASTCALL.BBS\nTASK 2\n"},
      {"LF, CALLER first",
       "CALLER CALLERS.BBS\nAUSLAST AUSLAST.BBS\nLASTCALL LASTCALL.BBS\nBOXNAME Test Box\nTASK 2"},
      {"LF, blank lines and a Ctrl-Z",
       "\n\nCALLER CALLERS.BBS\n\nAUSLAST AUSLAST.BBS\nLASTCALL LASTCALL.BBS\nBOXNAME Test Box\nTASK 2\n"
       "\x1A" "BAD LINE\n"},
      {"CR, LF and CR LF mixed",
       "; mixed\rCALLER CALLERS.BBS\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\n\rBOXNAME Test Box\rTASK 2\r\n"},
  };
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    for (const Case& c : cases) {
      TempDir dir;
      dir.Write("KORVEN.CFG", c.config);
      const std::string log = WorkedExampleLog();
      dir.Write(kLogFile, log);
      RunOptions options;
      options.Profile = profile;
      testing::RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 0) << profile.Name << ", " << c.name << ": " << result.ErrorOutput;
      EXPECT_TRUE(SameBytes(result.Output, kGermanBanner)) << profile.Name << ", " << c.name;
      EXPECT_TRUE(SameBytes(dir.Read(kLoadFile), Golden("worked-example-auslast.bbs"))) << profile.Name << ", " << c.name;
      EXPECT_TRUE(SameBytes(dir.Read(kLastFile), Golden("worked-example-lastcall.bbs"))) << profile.Name << ", " << c.name;
      EXPECT_EQ(dir.Read(kLogFile), log) << profile.Name << ", " << c.name;
    }
  }
}

// An LF line end is no part of the rejected line that is shown.
TEST(RunTest, RejectedLineOfAnLfConfigurationIsShownWithoutItsLineEnd) {
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", "; comment\nCALLER CALLERS.BBS\nTASKS 2\nBOXNAME never read\n");
    RunOptions options;
    options.Profile = profile;
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << profile.Name;
    EXPECT_TRUE(SameBytes(result.Output, kGermanBanner + "Fehler in der CFG-Datei von KORVEN !\n\nZeile : TASKS 2\n"))
        << profile.Name;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"KORVEN.CFG"}) << profile.Name;
  }
}

TEST(RunTest, EnglishRunUsesTheEnglishChartTitle) {
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig("", 1));
  dir.Write(kLogFile, Log({Call(kDayBefore, 23, 0, kReported, 1, 0)}));
  RunOptions options;
  options.Arguments = {"english"};
  testing::RunResult result = RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(SameBytes(result.Output, kEnglishBanner));
  const std::string chart = dir.Read(kLoadFile);
  // The title sits in the middle line of the title block, the box's name after it.
  EXPECT_NE(chart.find(std::string(kLoadTitleEnglish)), std::string::npos);
  EXPECT_EQ(chart.find("Auslaststatistik"), std::string::npos);
  EXPECT_TRUE(SameBytes(chart, Golden("english-auslast.bbs")));
}

TEST(RunTest, NoLoadStatisticWhenTheOldestCallIsFromYesterday) {
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  dir.Write(kLoadFile, "yesterday's chart");
  const std::string log = Log({Call(kReported, 10, 0, kReported, 11, 0), Call(kToday, 1, 0, kToday, 2, 0)});
  dir.Write(kLogFile, log);
  testing::RunResult result = RunIn(dir);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(SameBytes(result.Output, kGermanBanner));
  // The chart of the day before stays on the board until one is due again; the list is
  // written as on any day.
  EXPECT_EQ(dir.Read(kLoadFile), "yesterday's chart");
  CallerLog calls;
  calls.Assign(log);
  EXPECT_TRUE(SameBytes(dir.Read(kLastFile), LastCallersFile(calls, "Test Box")));
}

TEST(RunTest, LogTooOldDeletesBothDisplayFilesAndKeepsTheLog) {
  for (bool english : {false, true}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    std::vector<TestCall> calls(30, Call(kOld, 8, 0, kOld, 9, 0));
    const std::string log = Log(calls);
    dir.Write(kLogFile, log);
    RunOptions options;
    if (english) options.Arguments = {"e"};
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0);
    std::string expected = english ? kEnglishBanner + "Sorry, your CALLERS.BBS is too old. Use a newer one !\n\n"
                                   : kGermanBanner + "Sorry, Deine CALLERS.BBS ist zu ALT ! Verwende eine NEUE !\n\n";
    EXPECT_TRUE(SameBytes(result.Output, expected));
    EXPECT_FALSE(dir.Exists(kLoadFile));
    EXPECT_FALSE(dir.Exists(kLastFile));
    EXPECT_EQ(dir.Read(kLogFile), log);
  }
}

TEST(RunTest, LogTooOldWithDisplayFilesOnTheStandardOutput) {
  TempDir dir;
  dir.Write("KORVEN.CFG", "CALLER CALLERS.BBS\r\n");
  dir.Write(kLogFile, Log({Call(kOld, 8, 0, kOld, 9, 0)}));
  testing::RunResult result = RunIn(dir);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK"}));
}

TEST(RunTest, NewYearsDayChartsTheLastDayOfTheYear) {
  const Date newYear{1, 1, 2027};
  const Date silvester{31, 12, 2026};
  const Date before{30, 12, 2026};
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig("Test Box", 4));
  // No call has ended on 1 January yet.
  dir.Write(kLogFile, Log({Call(before, 20, 0, before, 21, 0), Call(silvester, 18, 0, silvester, 19, 15),
                           Call(silvester, 23, 50, silvester, 23, 59)}));
  RunOptions options;
  options.Today = newYear;
  testing::RunResult result = RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(SameBytes(result.Output, kGermanBanner));
  // Hour 18 an hour long, 19 a quarter, 23 nine minutes, on four lines.
  EXPECT_TRUE(SameBytes(dir.Read(kLoadFile), Golden("new-year-auslast.bbs")));
}

TEST(RunTest, PruningDropsOldRecordsAndKeepsUnknownBytes) {
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  std::string log;
  for (int i = 0; i < 30; ++i) {
    std::string record = testing::RecordBytes(i < 5 ? Call(kOld, 8, 0, kOld, 9, 0) : Call(kReported, 8, 0, kReported, 9, 0));
    for (std::size_t offset = 36; offset < 72; ++offset) record[offset] = static_cast<char>(0xA0 + i);
    for (std::size_t offset = 104; offset < 128; ++offset) record[offset] = static_cast<char>(i);
    log += record;
  }
  dir.Write(kLogFile, log);
  testing::RunResult result = RunIn(dir);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), log.substr(4 * 128)));
}

// A record of 128 zero bytes (a line that died in its append, a crash, a line that
// wrote past a cut end) is no call: a run shows and prunes the log as if it were not
// there, and the log it leaves holds none.
TEST(RunTest, RecordsOfZeroBytesAreNoCalls) {
  const std::string hole(128, '\0');
  std::vector<TestCall> recent, old;
  for (int i = 0; i < 30; ++i) recent.push_back(Call(kReported, 8 + i % 12, 0, kReported, 8 + i % 12, 40, "Recent"));
  for (int i = 0; i < 5; ++i) old.push_back(Call(kOld, 8, 0, kOld, 9, 0, "Old Caller"));
  auto holes = [&](int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += hole;
    return bytes;
  };
  struct Case { std::string name; std::string log; std::string calls; };
  const std::string first = Log(std::vector<TestCall>(recent.begin(), recent.begin() + 10));
  const std::string rest = Log(std::vector<TestCall>(recent.begin() + 10, recent.end()));
  const Case cases[] = {
      // Read as a call of 1980, a hole in the middle used to drop every call before it.
      {"holes between calls", Log(old) + first + holes(40) + rest, Log(old) + first + rest},
      {"holes in front and at the end", holes(3) + first + rest + holes(2), first + rest},
      {"one hole in a short log", first.substr(0, 128 * 4) + hole, first.substr(0, 128 * 4)},
  };
  for (const Case& c : cases) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      std::string files[2][3];
      for (int holed = 0; holed < 2; ++holed) {
        TempDir dir;
        dir.Write("KORVEN.CFG", testing::StandardConfig("Test Box", 2));
        dir.Write(kLogFile, holed ? c.log : c.calls);
        RunOptions options;
        options.Profile = profile;
        testing::RunResult result = RunIn(dir, options);
        EXPECT_EQ(result.ExitCode, 0) << c.name << " " << profile.Name << " " << result.ErrorOutput;
        files[holed][0] = dir.Exists(kLoadFile) ? dir.Read(kLoadFile) : "";
        files[holed][1] = dir.Read(kLastFile);
        files[holed][2] = dir.Read(kLogFile);
      }
      EXPECT_TRUE(SameBytes(files[1][0], files[0][0])) << c.name << " " << profile.Name;
      EXPECT_TRUE(SameBytes(files[1][1], files[0][1])) << c.name << " " << profile.Name;
      // The log the run leaves is the one it leaves of the calls alone: no hole in it.
      EXPECT_TRUE(SameBytes(files[1][2], files[0][2])) << c.name << " " << profile.Name;
    }
  }
}

TEST(RunTest, BothBuildsWriteIdenticalFiles) {
  std::vector<TestCall> calls;
  for (int day = 9; day >= 0; --day) {
    Date date = testing::DaysBefore(kToday, day);
    for (int hour = 6; hour < 23; hour += 3) calls.push_back(Call(date, hour, 10, date, hour + 1, 40, "Caller"));
  }
  std::string results[2][3];
  int which = 0;
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig("Same Box", 3));
    dir.Write(kLogFile, Log(calls));
    RunOptions options;
    options.Profile = profile;
    EXPECT_EQ(RunIn(dir, options).ExitCode, 0);
    results[which][0] = dir.Read(kLoadFile);
    results[which][1] = dir.Read(kLastFile);
    results[which][2] = dir.Read(kLogFile);
    ++which;
  }
  EXPECT_EQ(results[0][0].size(), testing::kLoadFileLength);
  for (int file = 0; file < 3; ++file) EXPECT_TRUE(SameBytes(results[1][file], results[0][file])) << file;
}

}  // namespace
}  // namespace korven
