// SPDX-License-Identifier: MIT
#include "calendar/calendar.h"

#include <array>

namespace korven {

namespace {

// Offset of the first day of March-based month m (March = 1) from 1 March.
int MonthOffset(int marchMonth) { return (marchMonth * 306 - 2) / 10 - 30; }

// The fields' bit widths bound them: day, month, hours and minutes below 100, the
// year from 1980 to 2107. So each has exactly two digits (with a leading zero below
// 10), the year four, and the text is always 16 characters long.
constexpr std::array<char, 200> MakeTwoDigits() {
  std::array<char, 200> digits{};
  for (unsigned value = 0; value < 100; ++value) {
    // Each pair starts at twice its value: 47 puts '4' at index 94 and '7' at 95.
    digits[2 * value] = static_cast<char>('0' + value / 10);
    digits[2 * value + 1] = static_cast<char>('0' + value % 10);
  }
  return digits;
}

constexpr std::array<char, 200> kTwoDigits = MakeTwoDigits();

// Needs a value below 100, the end of the table; returns the place after the digits so that calls
// can be chained.
char* PutTwoDigits(char* to, unsigned value) {
  to[0] = kTwoDigits[2 * value];
  to[1] = kTwoDigits[2 * value + 1];
  return to + 2;
}

char* PutYear(char* to, unsigned year) {
  to = PutTwoDigits(to, year / 100);
  return PutTwoDigits(to, year % 100);
}

}  // namespace

std::int16_t IsLeapYear(std::int16_t year) {
  if ((year & 3) != 0) return 0;
  if (year % 100 != 0) return 1;
  // Full centuries are leap years only when 400 divides them: 2000 is one, 1900 is not.
  return year % 400 != 0 ? 0 : 1;
}

std::int16_t DayOfYear(std::int16_t day, std::int16_t month, std::int16_t year) {
  int marchMonth = month < 3 ? month + 10 : month - 2;
  int offset = MonthOffset(marchMonth);
  // March to December have offsets below 306; January (306) and February (337) come last and take
  // the other branch, where the leap day plays no part. 22 December 2026 gives 275 + 59 + 0 + 22 =
  // 356.
  if (offset < 306) return static_cast<std::int16_t>(offset + 59 + IsLeapYear(year) + day);
  return static_cast<std::int16_t>(offset - 306 + day);
}

void MonthDayFromDayOfYear(std::int16_t dayOfYear, std::int16_t year, std::int16_t& day, std::int16_t& month) {
  int firstOfMarch = IsLeapYear(year) + 60;
  // January and February count on after December, so day 1 becomes 306. Day 356 of 2026 becomes
  // 296, which gives March-based month 10 and day 296 - 275 + 1 = 22, in December.
  int fromMarch = dayOfYear < firstOfMarch ? dayOfYear + 305 : dayOfYear - firstOfMarch;
  int marchMonth = (fromMarch * 10 + 4) / 306 + 1;
  day = static_cast<std::int16_t>(fromMarch - MonthOffset(marchMonth) + 1);
  month = static_cast<std::int16_t>(marchMonth < 11 ? marchMonth + 2 : marchMonth - 10);
}

bool IsExistingDate(const CalendarDate& date) {
  if (date.Day < 1 || date.Month < 1 || date.Month > 12 || date.Year > 9999) return false;
  const auto year = static_cast<std::int16_t>(date.Year);
  std::int16_t day = 0;
  std::int16_t month = 0;
  // A day past its month's end comes back as another date: 30 February 2026 is day 61, which reads
  // back as 2 March.
  MonthDayFromDayOfYear(DayOfYear(static_cast<std::int16_t>(date.Day), static_cast<std::int16_t>(date.Month), year),
                        year, day, month);
  return day == date.Day && month == date.Month;
}

// Years start in March here, so a leap day falls at the end of its year and the month term needs
// no leap test. 1 March of year 0 is day 1; 22 December 2026 is 730485 + 9496 + 275 + 22 = 740278.
DayNumber DayNumberOf(std::int16_t day, std::int16_t month, std::int16_t year) {
  std::int32_t m = month;
  std::int32_t y = year;
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }
  std::int32_t monthTerm = (153 * m + 2) / 5;
  std::int32_t yearTerm = (1461 * (y % 100)) / 4;
  std::int32_t centuryTerm = (146097 * (y / 100)) / 4;
  return centuryTerm + yearTerm + monthTerm + day;
}

DayNumber DayNumberOf(const CalendarDate& date) {
  return DayNumberOf(static_cast<std::int16_t>(date.Day), static_cast<std::int16_t>(date.Month),
                     static_cast<std::int16_t>(date.Year));
}

// Negative when the second date is the earlier one, 0 when both are the same.
std::int32_t DaysBetween(std::int16_t day1, std::int16_t month1, std::int16_t year1, std::int16_t day2,
                         std::int16_t month2, std::int16_t year2) {
  DayNumber first = DayNumberOf(day1, month1, year1);
  DayNumber second = DayNumberOf(day2, month2, year2);
  return second - first;
}

// Keeps the number modulo 65536, so 740278 becomes 19382 and days 65536 apart look alike.
std::uint16_t LowDayNumber(DayNumber number) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(number) & 0xFFFFu); }

// Writes exactly 16 characters and no closing NUL. The stamp holds the date in its low 16 bits and
// the time above them.
char* PutStampText(char* to, PackedStamp stamp) {
  const CalendarDate date = UnpackDate(static_cast<PackedDate>(stamp & 0xFFFFu));
  const ClockTime time = UnpackTime(static_cast<PackedTime>(stamp >> 16));
  to = PutTwoDigits(to, date.Day);
  *to++ = '.';
  to = PutTwoDigits(to, date.Month);
  *to++ = '.';
  to = PutYear(to, date.Year);
  *to++ = ' ';
  to = PutTwoDigits(to, time.Hours);
  *to++ = ':';
  return PutTwoDigits(to, time.Minutes);
}

void AppendStampText(std::string& out, PackedStamp stamp) {
  char text[kStampTextLength];
  PutStampText(text, stamp);
  // The length is passed because the text has no NUL to end it.
  out.append(text, sizeof text);
}

char* PutIsoStampText(char* to, PackedStamp stamp) {
  const CalendarDate date = UnpackDate(static_cast<PackedDate>(stamp & 0xFFFFu));
  const ClockTime time = UnpackTime(static_cast<PackedTime>(stamp >> 16));
  to = PutYear(to, date.Year);
  *to++ = '-';
  to = PutTwoDigits(to, date.Month);
  *to++ = '-';
  to = PutTwoDigits(to, date.Day);
  *to++ = 'T';
  to = PutTwoDigits(to, time.Hours);
  *to++ = ':';
  return PutTwoDigits(to, time.Minutes);
}

std::string IsoDateText(const CalendarDate& date) {
  char text[10];
  char* to = PutYear(text, date.Year);
  *to++ = '-';
  to = PutTwoDigits(to, date.Month);
  *to++ = '-';
  PutTwoDigits(to, date.Day);
  return std::string(text, sizeof text);
}

CalendarDate DayBefore(const CalendarDate& date) {
  const auto year = static_cast<std::int16_t>(date.Year);
  const std::int16_t dayOfYear = DayOfYear(static_cast<std::int16_t>(date.Day), static_cast<std::int16_t>(date.Month), year);
  if (dayOfYear <= 1) return {31, 12, static_cast<std::uint16_t>(date.Year - 1)};
  std::int16_t day = 0;
  std::int16_t month = 0;
  MonthDayFromDayOfYear(static_cast<std::int16_t>(dayOfYear - 1), year, day, month);
  return {static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month), date.Year};
}

std::string StampText(PackedStamp stamp) {
  std::string text;
  AppendStampText(text, stamp);
  return text;
}

}  // namespace korven
