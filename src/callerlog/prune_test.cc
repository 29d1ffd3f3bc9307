// SPDX-License-Identifier: MIT
#include "callerlog/prune.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "callerlog/prune_test.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;
using testing::FortyOldCallsTest;
using testing::kTodayNumber;
using testing::LoadFrom;
using testing::LogWithAges;

TEST(KeepFromTest, Examples) {
  struct Case { std::string name; std::vector<int> ages; std::uint16_t keepFrom; };
  std::vector<int> thirty(30, 0);
  for (int i = 0; i < 5; ++i) thirty[static_cast<std::size_t>(i)] = 10;
  std::vector<int> aged(40, 9);
  std::vector<int> exactlySeven(40, 0);
  for (int i = 0; i <= 10; ++i) exactlySeven[static_cast<std::size_t>(i)] = i == 10 ? 7 : 30;
  std::vector<int> future(30, -3);
  future[0] = 8;
  const Case cases[] = {
      {"one record", {40}, 0},
      {"22 old records", std::vector<int>(22, 40), 0},
      {"22nd newest is old", aged, 18},
      {"all within six days", std::vector<int>(50, 6), 0},
      {"the worked example", thirty, 4},
      {"exactly seven days is old", exactlySeven, 10},
      {"days after today are recent", future, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeepFrom(LogWithAges(c.ages), kTodayNumber), c.keepFrom) << c.name;
  }
}

TEST(PruneTest, RewritesTheSurvivorsByteForByte) {
  TempDir dir;
  std::vector<int> ages(30, 0);
  for (int i = 0; i < 5; ++i) ages[static_cast<std::size_t>(i)] = 10;
  CallerLog original = LogWithAges(ages);
  dir.Write("CALLERS.BBS", original.View());
  ::chmod(dir.Path("CALLERS.BBS").c_str(), 0640);
  testing::PlatformOn platform(dir);
  CallerLog log = LoadFrom(*platform, "CALLERS.BBS");
  PruneCallerLog(*platform, log, KeepFrom(log, kTodayNumber), "CALLERS.BBS");
  EXPECT_TRUE(testing::SameBytes(dir.Read("CALLERS.BBS"), original.View().substr(4 * 128)));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"CALLERS.BBS"});  // no temporary file left
#ifndef _WIN32
  struct stat info{};
  ::stat(dir.Path("CALLERS.BBS").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
#endif
}

TEST(PruneTest, ALogOf22RecordsOrFewerIsWrittenBackWhole) {
  for (std::size_t count : {std::size_t{1}, std::size_t{21}, std::size_t{22}}) {
    TempDir dir;
    CallerLog original = LogWithAges(std::vector<int>(count, 100));
    dir.Write("CALLERS.BBS", original.View());
    testing::PlatformOn platform(dir);
    CallerLog log = LoadFrom(*platform, "CALLERS.BBS");
    PruneCallerLog(*platform, log, KeepFrom(log, kTodayNumber), "CALLERS.BBS");
    EXPECT_EQ(dir.Read("CALLERS.BBS"), original.View()) << count;
  }
}

// Both ways of replacing the log: by a new file, and in its own file (a log with a
// second name is rewritten where it is; on Windows, where no rewrite in its own file
// can keep the call a line appends before the cut, it is left as it is).
TEST_F(FortyOldCallsTest, RecordsAppendedAfterLoadingAreKept) {
  for (bool secondName : {false, true}) {
    dir.Write("CALLERS.BBS", original.View());
    if (secondName) std::filesystem::create_hard_link(dir.Path("CALLERS.BBS"), dir.Path("SECOND.BBS"));
    Load("CALLERS.BBS");
    // Lines log two calls off, and one died in its append and left zero bytes between
    // them. (A half record at the end is not cut in place; see InPlaceTest.)
    std::string appended(LogWithAges({0, 0}).View());
    {
      std::ofstream line(dir.Path("CALLERS.BBS"), std::ios::binary | std::ios::app);
      line << appended.substr(0, 128) << std::string(128, '\0') << appended.substr(128);
      // Where the log is replaced by a new file, the half record that a line which
      // died left behind stays with the old one.
      if (!secondName) line << "partial";
      ASSERT_TRUE(line.flush());
    }
    Prune("CALLERS.BBS");
    const bool leftUncut = secondName && !(**platform).RenameReplacesOpenFile();
    const std::string expected = leftUncut ? std::string(original.View()) + appended.substr(0, 128) + std::string(128, '\0') +
                                                 appended.substr(128)
                                           : pruned + appended;
    EXPECT_TRUE(testing::SameBytes(dir.Read("CALLERS.BBS"), expected)) << secondName;
    EXPECT_EQ(platform->ErrorOutput().empty(), !leftUncut) << platform->ErrorOutput();
    if (secondName) std::filesystem::remove(dir.Path("SECOND.BBS"));
  }
}

TEST_F(FortyOldCallsTest, ALogReplacedByAnotherProgramMeanwhileIsLeftAlone) {
  dir.Write("CALLERS.BBS", original.View());
  Load("CALLERS.BBS");
  std::string replacement(LogWithAges({1, 1, 1}).View());
  dir.Write("other", replacement);
  std::filesystem::rename(dir.Path("other"), dir.Path("CALLERS.BBS"));
  Prune("CALLERS.BBS");
  EXPECT_EQ(dir.Read("CALLERS.BBS"), replacement);
}

TEST_F(FortyOldCallsTest, DosBuildLeavesTheLogWhenTheNewFileCannotBeWritten) {
  dir.Write("CALLERS.BBS", original.View());
  Load("CALLERS.BBS", DosBuild());
  (*platform).Faults().InjectFailure(Operation::Write, 1, ENOSPC);
  Prune("CALLERS.BBS");
  EXPECT_EQ(dir.Read("CALLERS.BBS"), original.View());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"CALLERS.BBS"});
}

}  // namespace
}  // namespace korven
