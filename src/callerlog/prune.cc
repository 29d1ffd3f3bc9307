// SPDX-License-Identifier: MIT
#include "callerlog/prune.h"

#include "callerlog/replace_log.h"

namespace korven {

namespace {

// The 22 newest records always survive: the walk back starts 21 records before the
// last one. Older records are kept for 7 days.
constexpr std::uint16_t kNewestKept = 22;
constexpr std::uint16_t kFirstExamined = kNewestKept - 1;
constexpr std::uint16_t kDaysKept = 7;

}  // namespace

std::uint16_t KeepFrom(const CallerLog& log, std::uint16_t todayNumber) {
  if (log.RecordCount() <= kFirstExamined) return 0;
  const char* loginDates = log.Bytes.data() + record_offset::kLoginStamp;
  auto loginDate = [loginDates](std::size_t index) { return ReadLE16(loginDates + index * kRecordSize); };
  std::size_t keepFrom = log.RecordCount() - 1 - kFirstExamined;
  for (;;) {
    const std::uint16_t date = loginDate(keepFrom);
    const std::uint16_t day = LowDayNumber(DayNumberOf(UnpackDate(date)));
    if (keepFrom == 0 || static_cast<std::uint16_t>(day + kDaysKept) <= todayNumber) {
      return static_cast<std::uint16_t>(keepFrom);
    }
    // The calls before it on the same date are as recent: passed over without working
    // the day out again.
    do {
      --keepFrom;
    } while (keepFrom != 0 && loginDate(keepFrom) == date);
  }
}

void PruneCallerLog(Platform& platform, const CallerLog& log, std::uint16_t keepFrom, std::string_view path) {
  std::string_view surviving = log.RecordsFrom(keepFrom);
  if (path.empty()) {
    File out = platform.CreateOrEnd(path);
    if (platform.WriteOrEnd(out, surviving)) platform.CloseOrEnd(out);
    return;
  }
  // Nothing to drop: the log stays exactly as the board left it.
  if (keepFrom == 0 && !log.HadEmptyRecords) return;
  ReplaceCallerLog(platform, path, log, surviving);
}

}  // namespace korven
