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

// The login day numbers of records walked one by one: the calls of a day share one
// packed date, so its day number is worked out again only when the date changes.
class LoginDayNumbers {
 public:
  explicit LoginDayNumbers(const CallerLog& log) : log_(log) {}
  std::uint16_t operator()(std::size_t index) {
    std::size_t at = index * kRecordSize + record_offset::kLoginStamp;
    std::int32_t date = at + 2 <= log_.Bytes.size() ? ReadLE16(log_.Bytes.data() + at) : 0;
    if (date != date_) {
      date_ = date;
      day_ = LowDayNumber(DayNumberOf(UnpackDate(static_cast<PackedDate>(date))));
    }
    return day_;
  }

 private:
  const CallerLog& log_;
  std::int32_t date_ = -1;  // no packed date yet
  std::uint16_t day_ = 0;
};

}  // namespace

std::uint16_t KeepFrom(const CallerLog& log, std::uint16_t todayNumber) {
  if (log.RecordCount() <= kFirstExamined) return 0;
  LoginDayNumbers loginDay(log);
  std::uint16_t keepFrom = static_cast<std::uint16_t>(log.RecordCount() - 1 - kFirstExamined);
  std::uint16_t day = loginDay(keepFrom);
  while (keepFrom != 0 && static_cast<std::uint16_t>(day + kDaysKept) > todayNumber) {
    --keepFrom;
    day = loginDay(keepFrom);
  }
  return keepFrom;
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
