// SPDX-License-Identifier: MIT
// Calendar arithmetic for the caller log's DOS-style packed stamps.
//
//   PackedDate  bits 0-4 day, 5-8 month, 9-15 year - 1980
//   PackedTime  bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours
//   PackedStamp low word a PackedDate, high word a PackedTime
//   DayNumber   serial day count, 1 March of the year 0 = day 1
//
// Nothing here checks its arguments: damaged values go through the same formulas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korven {

using PackedDate = std::uint16_t;
using PackedTime = std::uint16_t;
using PackedStamp = std::uint32_t;
using DayNumber = std::int32_t;

struct CalendarDate {
  std::uint16_t Day = 0;
  std::uint16_t Month = 0;
  std::uint16_t Year = 0;
};

struct ClockTime {
  std::uint16_t Hours = 0;
  std::uint16_t Minutes = 0;
  std::uint16_t Seconds = 0;
};

std::int16_t IsLeapYear(std::int16_t year);
std::int16_t DayOfYear(std::int16_t day, std::int16_t month, std::int16_t year);
void MonthDayFromDayOfYear(std::int16_t dayOfYear, std::int16_t year, std::int16_t& day, std::int16_t& month);
// A date that exists: its day of the year leads back to the same day and month.
bool IsExistingDate(const CalendarDate& date);
DayNumber DayNumberOf(std::int16_t day, std::int16_t month, std::int16_t year);
DayNumber DayNumberOf(const CalendarDate& date);
// Days from the first date to the second: positive when the second is later.
std::int32_t DaysBetween(std::int16_t day1, std::int16_t month1, std::int16_t year1, std::int16_t day2,
                         std::int16_t month2, std::int16_t year2);
// Inline: the scans of the log unpack a date or a time of thousands of records.
constexpr std::uint16_t kPackedYearBase = 1980;
inline CalendarDate UnpackDate(PackedDate word) {
  return {static_cast<std::uint16_t>(word & 0x1Fu), static_cast<std::uint16_t>((word & 0x1E0u) >> 5),
          static_cast<std::uint16_t>(((word & 0xFE00u) >> 9) + kPackedYearBase)};
}
inline ClockTime UnpackTime(PackedTime word) {
  return {static_cast<std::uint16_t>(word >> 11), static_cast<std::uint16_t>((word & 0x7E0u) >> 5),
          static_cast<std::uint16_t>((word & 0x1Fu) * 2)};
}
// The low 16 bits of a DayNumber, which order the dates of 1980 to 2107 exactly.
std::uint16_t LowDayNumber(DayNumber number);
// "DD.MM.YYYY HH:MM", always 16 characters.
std::string StampText(PackedStamp stamp);
constexpr std::size_t kStampTextLength = 16;
// StampText written at `to`, which has room for its 16 characters; returns the byte
// after it.
char* PutStampText(char* to, PackedStamp stamp);
// StampText appended to out.
void AppendStampText(std::string& out, PackedStamp stamp);
// The stamp in the order of ISO 8601, "YYYY-MM-DDTHH:MM" (seconds dropped), always 16
// characters, written at `to`; returns the byte after it. The fields as the words hold
// them, unchecked, as in StampText.
constexpr std::size_t kIsoStampTextLength = 16;
char* PutIsoStampText(char* to, PackedStamp stamp);
// An existing date as "YYYY-MM-DD" (years 0 to 9999).
std::string IsoDateText(const CalendarDate& date);
// The day before an existing date.
CalendarDate DayBefore(const CalendarDate& date);

}  // namespace korven
