// SPDX-License-Identifier: MIT
// What prune_test.cc and the POSIX-only prune_posix_test.cc share: logs of calls of
// chosen ages, and a board whose log holds 40 calls old enough to be pruned.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "callerlog/caller_log.h"
#include "callerlog/prune.h"
#include "config/locate.h"
#include "test_support.h"

namespace korven::testing {

inline const std::uint16_t kTodayNumber = LowDayNumber(DayNumberOf(kToday));

// A log whose record i logged in ages[i] days before today; every byte outside the
// fields KORVEN reads carries the record's number.
inline CallerLog LogWithAges(const std::vector<int>& ages) {
  CallerLog log;
  for (std::size_t i = 0; i < ages.size(); ++i) {
    TestCall call;
    call.Login = call.Logoff = DaysBefore(kToday, ages[i]);
    CallerRecord record = MakeRecord(call);
    for (std::size_t offset : {36u, 50u, 71u, 82u, 99u, 104u, 127u}) record.Bytes[offset] = static_cast<char>(i + 1);
    log.Append(std::string_view(record.Bytes.data(), record.Bytes.size()));
  }
  return log;
}

inline CallerLog LoadFrom(Platform& platform, std::string_view path) { return LoadCallerLogOrEnd(platform, path); }

// A log of 40 calls nine days old: a prune keeps the 22 newest, from record 18 on.
class FortyOldCallsTest : public ::testing::Test {
 protected:
  // Loads the log by its path, as the build with that profile would.
  // Both at the log's place, as a run finds it.
  void Load(std::string_view path, BuildProfile profile = CheckedBuild()) {
    platform.emplace(dir, profile);
    Located located = Locate(**platform, path);
    ASSERT_TRUE(located.Place) << path;
    place = std::move(located.Place);
    InFolder in(**platform, *place);
    log = LoadFrom(**platform, place->Name);
  }
  void Prune(std::string_view) {
    InFolder in(**platform, *place);
    PruneCallerLog(**platform, log, KeepFrom(log, kTodayNumber), place->Name);
  }

  TempDir dir;
  const CallerLog original = LogWithAges(std::vector<int>(40, 9));
  const std::string pruned = std::string(original.View().substr(18 * 128));
  std::optional<PlatformOn> platform;
  std::optional<Location> place;
  CallerLog log;
};

}  // namespace korven::testing
