// SPDX-License-Identifier: MIT
#include "calendar/calendar.h"

#include <gtest/gtest.h>

namespace korven {
namespace {

// Checks the calendar functions against fixed values, from leap years and days of the year to
// serial day numbers, unpacked words and stamp text. The tables mix real dates with damaged ones,
// such as day 0, month 13 or a word of all ones, because the functions compute on without checking
// and their answers to such input are fixed here too. Two tests also walk whole ranges of days, to
// catch a slip between the chosen values. The tests share no state.
TEST(CalendarTest, LeapYears) {
  for (auto [year, leap] : {std::pair{1900, 0}, {1996, 1}, {1997, 0}, {2000, 1}, {2100, 0}}) {
    EXPECT_EQ(IsLeapYear(static_cast<std::int16_t>(year)), leap) << year;
  }
}

TEST(CalendarTest, DayOfYearAndBack) {
  // Month 0 counts like December of the same year: 1.0.1999 gives 335, as 1.12.1999 does. Day 0 is
  // one less than day 1, hence 0.
  struct Case { int day, month, year, dayOfYear; };
  for (const Case& c : {Case{1, 1, 1999, 1}, Case{28, 2, 1999, 59}, Case{1, 3, 1999, 60}, Case{29, 2, 2000, 60},
                        Case{1, 3, 2000, 61}, Case{31, 12, 1999, 365}, Case{31, 12, 2000, 366}, Case{0, 1, 1999, 0},
                        Case{1, 0, 1999, 335}}) {
    EXPECT_EQ(DayOfYear(static_cast<std::int16_t>(c.day), static_cast<std::int16_t>(c.month),
                        static_cast<std::int16_t>(c.year)),
              c.dayOfYear)
        << c.day << "." << c.month << "." << c.year;
  }
  // Month 13 is taken like January.
  EXPECT_EQ(DayOfYear(1, 13, 1999), DayOfYear(1, 1, 1999));

  // Numbers outside the year wrap around: 0 gives 31.12. and one past the last day gives 1.1. Only
  // day and month come back, so the result does not show that the year was left.
  struct Back { int dayOfYear, year, day, month; };
  for (const Back& c : {Back{59, 1999, 28, 2}, Back{60, 1999, 1, 3}, Back{60, 2000, 29, 2}, Back{365, 1999, 31, 12},
                        Back{366, 2000, 31, 12}, Back{0, 1999, 31, 12}, Back{0, 2000, 31, 12}, Back{366, 1999, 1, 1},
                        Back{367, 2000, 1, 1}}) {
    std::int16_t day = 0, month = 0;
    MonthDayFromDayOfYear(static_cast<std::int16_t>(c.dayOfYear), static_cast<std::int16_t>(c.year), day, month);
    EXPECT_EQ(day, c.day) << c.dayOfYear << " in " << c.year;
    EXPECT_EQ(month, c.month) << c.dayOfYear << " in " << c.year;
  }
  for (std::int16_t year : {std::int16_t{1999}, std::int16_t{2000}}) {
    // The leap flag is added as a number, so 1999 is walked to 365 and 2000 to 366.
    for (std::int16_t n = 1; n <= 365 + IsLeapYear(year); ++n) {
      std::int16_t day = 0, month = 0;
      MonthDayFromDayOfYear(n, year, day, month);
      EXPECT_EQ(DayOfYear(day, month, year), n);
    }
  }
}

TEST(CalendarTest, ExistingDates) {
  // The false cases come back as another date: 29.2.2026 is day 60, which leads to 1.3., and 1.13.
  // counts as January, so month 1 returns instead of 13.
  struct Case { CalendarDate date; bool exists; };
  for (const Case& c : {Case{{22, 12, 2026}, true}, Case{{29, 2, 2024}, true}, Case{{29, 2, 2000}, true},
                        Case{{29, 2, 2026}, false}, Case{{29, 2, 2100}, false}, Case{{31, 4, 2026}, false},
                        Case{{30, 4, 2026}, true}, Case{{31, 12, 2107}, true}, Case{{1, 1, 1981}, true},
                        Case{{0, 1, 2026}, false}, Case{{32, 1, 2026}, false}, Case{{1, 0, 2026}, false},
                        Case{{1, 13, 2026}, false}, Case{{31, 2, 2026}, false}}) {
    EXPECT_EQ(IsExistingDate(c.date), c.exists) << c.date.Day << "." << c.date.Month << "." << c.date.Year;
  }
}

TEST(CalendarTest, DayNumberAnchors) {
  // Here a month outside 1 to 12 moves into the neighbouring year, unlike in DayOfYear: 1.13.1980
  // equals 1.1.1981 and 1.0.1980 equals 1.12.1979.
  struct Case { int day, month, year; DayNumber number; };
  for (const Case& c : {Case{1, 3, 0, 1}, Case{31, 12, 1979, 723120}, Case{1, 1, 1980, 723121},
                        Case{31, 12, 1999, 730425}, Case{1, 1, 2000, 730426}, Case{28, 2, 2000, 730484},
                        Case{1, 3, 2000, 730486}, Case{31, 12, 2099, 766950}, Case{31, 12, 2107, 769871},
                        Case{0, 1, 1980, 723120}, Case{1, 13, 1980, 723487}, Case{1, 1, 1981, 723487},
                        Case{1, 0, 1980, 723090}, Case{1, 12, 1979, 723090}}) {
    EXPECT_EQ(DayNumberOf(static_cast<std::int16_t>(c.day), static_cast<std::int16_t>(c.month),
                          static_cast<std::int16_t>(c.year)),
              c.number)
        << c.day << "." << c.month << "." << c.year;
  }
  // Both ends lie in the same block of 65536: 723121 - 11 * 65536 = 2225 and 769871 - 11 * 65536 =
  // 48975. No wrap falls between them, so the low words keep the order of the dates.
  EXPECT_EQ(LowDayNumber(DayNumberOf(1, 1, 1980)), 2225);
  EXPECT_EQ(LowDayNumber(DayNumberOf(31, 12, 2107)), 48975);
}

TEST(CalendarTest, LowDayNumbersGrowByOneEveryDay) {
  // Across year ends and leap days of the whole range a packed date can hold.
  std::uint16_t previous = LowDayNumber(DayNumberOf(31, 12, 1979));
  for (int year = 1980; year <= 2107; ++year) {
    for (int month = 1; month <= 12; ++month) {
      constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      int days = kDays[month - 1] + (month == 2 ? IsLeapYear(static_cast<std::int16_t>(year)) : 0);
      for (int day = 1; day <= days; ++day) {
        std::uint16_t number = LowDayNumber(DayNumberOf(static_cast<std::int16_t>(day), static_cast<std::int16_t>(month),
                                                        static_cast<std::int16_t>(year)));
        ASSERT_EQ(number, static_cast<std::uint16_t>(previous + 1)) << day << "." << month << "." << year;
        previous = number;
      }
    }
  }
}

TEST(CalendarTest, DaysBetween) {
  EXPECT_EQ(DaysBetween(31, 12, 1999, 1, 1, 2000), 1);
  EXPECT_EQ(DaysBetween(1, 1, 2000, 31, 12, 1999), -1);
  EXPECT_EQ(DaysBetween(28, 2, 2000, 1, 3, 2000), 2);
  EXPECT_EQ(DaysBetween(28, 2, 1996, 1, 3, 1996), 2);
}

TEST(CalendarTest, Unpacking) {
  struct DateCase { PackedDate word; int day, month, year; };
  // 0x2065 holds 16 in its year bits, 3 in the month and 5 in the day, and 1980 + 16 = 1996.
  for (const DateCase& c : {DateCase{0x2065, 5, 3, 1996}, DateCase{0, 0, 0, 1980}, DateCase{0xFFFF, 31, 15, 2107}}) {
    CalendarDate date = UnpackDate(c.word);
    EXPECT_EQ(date.Day, c.day);
    EXPECT_EQ(date.Month, c.month);
    EXPECT_EQ(date.Year, c.year);
  }
  struct TimeCase { PackedTime word; int hours, minutes, seconds; };
  // Seconds are stored halved: 0x48EF ends in 15, which reads as 30.
  for (const TimeCase& c : {TimeCase{0x48EF, 9, 7, 30}, TimeCase{0xBF7D, 23, 59, 58}, TimeCase{0xFFFF, 31, 63, 62}}) {
    ClockTime time = UnpackTime(c.word);
    EXPECT_EQ(time.Hours, c.hours);
    EXPECT_EQ(time.Minutes, c.minutes);
    EXPECT_EQ(time.Seconds, c.seconds);
  }
}

TEST(CalendarTest, StampText) {
  // The 30 seconds in this time word are dropped, not rounded up to 09:08.
  EXPECT_EQ(StampText(0x48EF2065u), "05.03.1996 09:07");
  EXPECT_EQ(StampText(0x80A05798u), "24.12.2023 16:05");
  EXPECT_EQ(StampText(0), "00.00.1980 00:00");
  EXPECT_EQ(StampText(0xFFFFFFFFu), "31.15.2107 31:63");
}

}  // namespace
}  // namespace korven
