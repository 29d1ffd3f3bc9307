// SPDX-License-Identifier: MIT
#include "reports/load_statistic.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "reports/display_codes.h"
#include "textutil/text.h"

namespace korven {

namespace {

constexpr int kRows = 20;
constexpr int kPercentPerRow = 5;
constexpr int kMinutesPerHour = 60;
constexpr int kHoursPerDay = 24;
constexpr int kMinutesPerDay = kHoursPerDay * kMinutesPerHour;
constexpr std::uint8_t kRowLabelWidth = 5;
constexpr std::size_t kAxisWidth = 80;
constexpr std::string_view kHourLegend =
    " Uhr: 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23";

// The colour of a filled cell, by quarters of the day.
constexpr std::uint8_t BandAttribute(int hour) {
  constexpr std::uint8_t kBands[] = {0xDD, 0xAA, 0xAE, 0xBB};
  return kBands[hour / 6];
}

// One hour of a chart row: the cell, two characters in their colour, and the column
// separator after it.
using Cell = std::array<char, 2 * kAttrPrefixLength + 3>;

constexpr Cell MakeCell(std::uint8_t attribute, char glyph) {
  Cell cell{};
  char* to = PutAttrPrefix(cell.data(), attribute);
  *to++ = glyph;
  *to++ = glyph;
  to = PutAttrPrefix(to, attribute::kEmptyCell);
  *to = glyph::kLightShade;
  return cell;
}

constexpr Cell kEmptyCell = MakeCell(attribute::kEmptyCell, glyph::kLightShade);

constexpr std::array<Cell, kHoursPerDay> MakeFilledCells() {
  std::array<Cell, kHoursPerDay> cells{};
  for (int hour = 0; hour < kHoursPerDay; ++hour) {
    cells[static_cast<std::size_t>(hour)] = MakeCell(BandAttribute(hour), glyph::kFullBlock);
  }
  return cells;
}

constexpr std::array<Cell, kHoursPerDay> kFilledCells = MakeFilledCells();

// A chart row: its label, 24 hours, and the line end.
constexpr std::size_t kRowLength =
    kAttrPrefixLength + kRowLabelWidth + kHoursPerDay * Cell().size() + kClearEol.size() + kLineEnd.size();
// The whole file at its longest: the opening byte, the title block, the rows, the axis
// with the legend, and the trailer.
constexpr std::size_t kFileRoom = 1 + kTitleBlockRoom + kRows * kRowLength + 2 * kAttrPrefixLength + kAxisWidth +
                                  kHourLegend.size() + kClearEol.size() + kLineEnd.size() + kFileTrailer.size();

int MinuteOfDay(PackedTime time) {
  ClockTime clock = UnpackTime(time);
  return kMinutesPerHour * clock.Hours + clock.Minutes;
}


// AgeOf for a run of records: the calls of a day share one packed date, so the day
// number is worked out again only when the date changes.
class AgeOfDate {
 public:
  explicit AgeOfDate(const Date& today) : today_(today) {}
  std::int32_t operator()(PackedDate date) {
    if (date != date_) {
      date_ = date;
      age_ = AgeOf(date, today_);
    }
    return age_;
  }

 private:
  Date today_;
  std::int32_t date_ = -1;  // no packed date yet
  std::int32_t age_ = 0;
};

}  // namespace

std::int32_t AgeOf(PackedDate date, const Date& today) {
  const CalendarDate day = UnpackDate(date);
  return DaysBetween(static_cast<std::int16_t>(day.Day), static_cast<std::int16_t>(day.Month),
                     static_cast<std::int16_t>(day.Year), static_cast<std::int16_t>(today.Day),
                     static_cast<std::int16_t>(today.Month), static_cast<std::int16_t>(today.Year));
}

std::optional<std::size_t> FindFirstRecent(const CallerLog& log, const Date& today) {
  AgeOfDate logoffAge(today);
  for (std::size_t index = 0; index < log.RecordCount(); ++index) {
    if (logoffAge(log.Word(index, record_offset::kLogoffStamp)) < 2) return index;
  }
  return std::nullopt;
}

HourMinutes SumHourMinutes(const CallerLog& log, std::size_t firstRecent, const Date& today) {
  HourMinutes minutes{};
  AgeOfDate loginAgeOf(today);
  AgeOfDate logoffAgeOf(today);
  for (std::size_t index = firstRecent; index < log.RecordCount(); ++index) {
    std::int32_t loginAge = loginAgeOf(log.Word(index, record_offset::kLoginStamp));
    if (loginAge != 1 && loginAge != 2) continue;
    int start = loginAge == 2 ? 0 : MinuteOfDay(log.Word(index, record_offset::kLoginStamp + 2));
    std::int32_t logoffAge = logoffAgeOf(log.Word(index, record_offset::kLogoffStamp));
    if (logoffAge >= 2) continue;
    int end = logoffAge == 1 ? MinuteOfDay(log.Word(index, record_offset::kLogoffStamp + 2)) : kMinutesPerDay;
    // Only the hours the call touches; the others would add nothing.
    if (end <= start) continue;
    for (int hour = start / kMinutesPerHour; hour <= std::min(kHoursPerDay - 1, (end - 1) / kMinutesPerHour); ++hour) {
      int from = std::max(start, hour * kMinutesPerHour);
      int to = std::min(end, hour * kMinutesPerHour + kMinutesPerHour);
      if (to > from) minutes[static_cast<std::size_t>(hour)] = static_cast<std::uint16_t>(minutes[static_cast<std::size_t>(hour)] + (to - from));
    }
  }
  return minutes;
}

std::string LoadStatisticFile(const HourMinutes& minutes, std::uint8_t taskCount, std::string_view boxName,
                              bool useEnglish) {
  // A row stands for 5 % of what the lines can carry in an hour: 5 % of 60 minutes on
  // each of taskCount lines is 3 minutes a line.
  const int stepMinutes = 3 * taskCount;

  std::string out;
  out.reserve(kFileRoom);
  out.push_back(kOpeningByte);
  WriteTitleBlock(out, useEnglish ? kLoadTitleEnglish : kLoadTitleGerman, boxName);
  // The rows have a fixed length: they are written in place.
  const std::size_t chart = out.size();
  out.resize(chart + kRows * kRowLength);
  char* to = out.data() + chart;
  for (int row = kRows; row >= 1; --row) {
    to = PutAttrPrefix(to, attribute::kRowLabel);
    char* label = to;
    to = std::to_chars(to, to + kRowLabelWidth, row * kPercentPerRow).ptr;
    *to++ = '%';
    to = std::fill_n(to, kRowLabelWidth - static_cast<std::size_t>(to - label), ' ');
    const int threshold = row * stepMinutes;
    for (int hour = 0; hour < kHoursPerDay; ++hour) {
      // Strictly more than the row's threshold: an hour of every line busy (20 steps)
      // fills rows 1 to 19 and leaves the 100 % row empty, as the board's chart has it.
      const Cell& cell = minutes[static_cast<std::size_t>(hour)] > threshold ? kFilledCells[static_cast<std::size_t>(hour)]
                                                                              : kEmptyCell;
      to = std::copy(cell.begin(), cell.end(), to);
    }
    to = std::copy(kClearEol.begin(), kClearEol.end(), to);
    to = std::copy(kLineEnd.begin(), kLineEnd.end(), to);
  }
  // The axis has no line end of its own: the legend shares its line.
  AppendAttrPrefix(out, attribute::kAxis);
  out.append(kAxisWidth, glyph::kLightShade);
  AppendAttrPrefix(out, attribute::kLegend);
  out += kHourLegend;
  out += kClearEol;
  out += kLineEnd;
  out += kFileTrailer;
  return out;
}

bool LoadStatisticDue(const CallerLog& log, std::uint16_t todayNumber) {
  std::uint16_t firstCall = LowDayNumber(DayNumberOf(UnpackDate(log.Record(0).LoginDate())));
  return static_cast<std::uint16_t>(todayNumber - 1) > firstCall;
}

}  // namespace korven
