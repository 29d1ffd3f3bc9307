// SPDX-License-Identifier: MIT
// Whole runs on dates after 19 January 2038, where a 32-bit time_t has ended, up to the
// last date a record holds (2107): the run's date comes from the platform's clock, read
// from a given system time by the same conversion the system's own time goes through,
// and the board's files are those of the fixed data, made once by the x86-64 build.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/sample_board.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::RunIn;
using testing::RunOptions;
using testing::SameBytes;
using testing::TempDir;

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return hash;
}

// Each time is 11:00 UTC, the same local date from UTC-11 to UTC+12.
TEST(FarDatesTest, ABoardRunsOnTheClocksDateAfter2038) {
  struct Case {
    std::string_view Name;  // of the fixed display files
    std::int64_t Seconds;
    Date Today;
    std::uint64_t KeptLogHash;  // of the log the run leaves
  };
  const Case cases[] = {
      {"2038-01-20", 2147598000, {20, 1, 2038}, 5595977606205156922u},
      {"2040-02-29", 2214126000, {29, 2, 2040}, 14570731612846249634u},
      {"2100-03-01", 4107582000, {1, 3, 2100}, 17802212016329111782u},
      {"2107-12-31", 4354772400, {31, 12, 2107}, 4466664286957202690u},
  };
  for (const Case& c : cases) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::string(profile.Name));
      TempDir dir;
      dir.Write("KORVEN.CFG", SampleConfig(4));
      const std::string log = SampleCallerLog({.Today = c.Today, .Seed = 7});
      dir.Write(kSampleLogName, log);
      RunOptions options;
      options.Profile = profile;
      options.ClockSeconds = c.Seconds;
      testing::RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput, "");
      EXPECT_TRUE(SameBytes(result.Output, testing::kGermanBanner));
      EXPECT_TRUE(SameBytes(dir.Read("auslast.bbs"), testing::TestData("far-" + std::string(c.Name) + "-auslast.bbs")));
      EXPECT_TRUE(SameBytes(dir.Read("lastcall.bbs"), testing::TestData("far-" + std::string(c.Name) + "-lastcall.bbs")));
      const std::string kept = dir.Read(kSampleLogName);
      // The clock's date is the case's: a run on that date fixed writes the same.
      TempDir fixed;
      fixed.Write("KORVEN.CFG", SampleConfig(4));
      fixed.Write(kSampleLogName, log);
      RunOptions fixedOptions;
      fixedOptions.Profile = profile;
      fixedOptions.Today = c.Today;
      EXPECT_EQ(RunIn(fixed, fixedOptions).ExitCode, 0);
      EXPECT_TRUE(SameBytes(dir.Read("auslast.bbs"), fixed.Read("auslast.bbs")));
      EXPECT_TRUE(SameBytes(dir.Read("lastcall.bbs"), fixed.Read("lastcall.bbs")));
      EXPECT_TRUE(SameBytes(kept, fixed.Read(kSampleLogName)));
      EXPECT_LT(kept.size(), log.size()) << "the calls of more than a week ago are pruned";
      EXPECT_EQ(Fnv1a(kept), c.KeptLogHash) << kept.size() / 128 << " records kept";
    }
  }
}

}  // namespace
}  // namespace korven
