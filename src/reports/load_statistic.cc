// SPDX-License-Identifier: MIT
#include "reports/load_statistic.h"

#include <algorithm>
#include <array>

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

// A chart row: the attribute and label, then per hour the cell (an attribute and two
// characters) and the column separator (an attribute and one character), then the
// line end.
constexpr std::size_t kCellLength = 2 * kAttrPrefixLength + 3;
constexpr std::size_t kFirstCell = kAttrPrefixLength + kRowLabelWidth;
constexpr std::size_t kRowLength = kFirstCell + kHoursPerDay * kCellLength + kClearEol.size() + kLineEnd.size();
constexpr std::size_t kBodyLength = kRows * kRowLength + 2 * kAttrPrefixLength + kAxisWidth + kHourLegend.size() +
                                    kClearEol.size() + kLineEnd.size() + kFileTrailer.size();

constexpr char* PutText(char* to, std::string_view text) {
  for (char c : text) *to++ = c;
  return to;
}

// Everything after the title block, as it is with no cell filled: the rows from 100 %
// down, the axis (no line end of its own: the legend shares its line), the legend and
// the trailer. A chart fills its cells into a copy of it.
constexpr std::array<char, kBodyLength> MakeEmptyBody() {
  std::array<char, kBodyLength> body{};
  char* to = body.data();
  for (int row = kRows; row >= 1; --row) {
    to = PutAttrPrefix(to, attribute::kRowLabel);
    // The label: the percentage and "%", padded to its width.
    const int percent = row * kPercentPerRow;
    char* label = to;
    if (percent >= 100) *to++ = static_cast<char>('0' + percent / 100);
    if (percent >= 10) *to++ = static_cast<char>('0' + percent / 10 % 10);
    *to++ = static_cast<char>('0' + percent % 10);
    *to++ = '%';
    while (to != label + kRowLabelWidth) *to++ = ' ';
    for (int hour = 0; hour < kHoursPerDay; ++hour) {
      to = PutAttrPrefix(to, attribute::kEmptyCell);
      *to++ = glyph::kLightShade;
      *to++ = glyph::kLightShade;
      to = PutAttrPrefix(to, attribute::kEmptyCell);
      *to++ = glyph::kLightShade;
    }
    to = PutText(PutText(to, kClearEol), kLineEnd);
  }
  to = PutAttrPrefix(to, attribute::kAxis);
  for (std::size_t i = 0; i < kAxisWidth; ++i) *to++ = glyph::kLightShade;
  to = PutAttrPrefix(to, attribute::kLegend);
  to = PutText(PutText(PutText(PutText(to, kHourLegend), kClearEol), kLineEnd), kFileTrailer);
  return body;
}

constexpr std::array<char, kBodyLength> kEmptyBody = MakeEmptyBody();

// The body's length and the cells' places are worked out from the widths above, and a
// chart writes into its cells where they lie: proven here, when KORVEN is compiled. A
// write past the body's end would already stop MakeEmptyBody from compiling; its last
// bytes being the trailer shows it fills the body to the end, and every cell a chart
// fills holds an empty cell's bytes in the empty body.
constexpr bool EveryCellWhereItLies() {
  for (int row = 1; row <= kRows; ++row) {
    for (int hour = 0; hour < kHoursPerDay; ++hour) {
      const std::size_t cell = static_cast<std::size_t>(kRows - row) * kRowLength + kFirstCell +
                               static_cast<std::size_t>(hour) * kCellLength;
      if (cell + kCellLength > kBodyLength) return false;
      std::array<char, kAttrPrefixLength> code{};
      PutAttrPrefix(code.data(), attribute::kEmptyCell);
      for (std::size_t i = 0; i < kAttrPrefixLength; ++i) {
        if (kEmptyBody[cell + i] != code[i]) return false;
      }
      if (kEmptyBody[cell + kAttrPrefixLength] != glyph::kLightShade ||
          kEmptyBody[cell + kAttrPrefixLength + 1] != glyph::kLightShade) {
        return false;
      }
    }
  }
  return std::string_view(kEmptyBody.data() + kBodyLength - kFileTrailer.size(), kFileTrailer.size()) == kFileTrailer;
}
static_assert(EveryCellWhereItLies());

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
  const std::size_t count = log.RecordCount();
  const char* logoffDates = log.Bytes.data() + record_offset::kLogoffStamp;
  auto logoffDate = [logoffDates](std::size_t index) { return ReadLE16(logoffDates + index * kRecordSize); };
  for (std::size_t index = 0; index < count;) {
    const PackedDate date = logoffDate(index);
    if (AgeOf(date, today) < 2) return index;
    // The calls that ended on the same date are as old.
    do {
      ++index;
    } while (index < count && logoffDate(index) == date);
  }
  return std::nullopt;
}

HourMinutes SumHourMinutes(const CallerLog& log, std::size_t firstRecent, const Date& today) {
  HourMinutes minutes{};
  const std::size_t count = log.RecordCount();
  const char* records = log.Bytes.data();
  auto word = [records](std::size_t index, std::size_t offset) {
    return ReadLE16(records + index * kRecordSize + offset);
  };
  AgeOfDate logoffAgeOf(today);
  for (std::size_t index = firstRecent; index < count;) {
    const PackedDate loginDate = word(index, record_offset::kLoginStamp);
    const std::int32_t loginAge = AgeOf(loginDate, today);
    // Only calls that began on the day before or the day before that reach into it; the
    // other calls that began on the same date are passed over at once.
    if (loginAge != 1 && loginAge != 2) {
      do {
        ++index;
      } while (index < count && word(index, record_offset::kLoginStamp) == loginDate);
      continue;
    }
    for (; index < count && word(index, record_offset::kLoginStamp) == loginDate; ++index) {
      int start = loginAge == 2 ? 0 : MinuteOfDay(word(index, record_offset::kLoginStamp + 2));
      std::int32_t logoffAge = logoffAgeOf(word(index, record_offset::kLogoffStamp));
      if (logoffAge >= 2) continue;
      int end = logoffAge == 1 ? MinuteOfDay(word(index, record_offset::kLogoffStamp + 2)) : kMinutesPerDay;
      // Only the hours the call touches; the others would add nothing.
      if (end <= start) continue;
      for (int hour = start / kMinutesPerHour; hour <= std::min(kHoursPerDay - 1, (end - 1) / kMinutesPerHour); ++hour) {
        int from = std::max(start, hour * kMinutesPerHour);
        int to = std::min(end, hour * kMinutesPerHour + kMinutesPerHour);
        if (to > from) {
          minutes[static_cast<std::size_t>(hour)] =
              static_cast<std::uint16_t>(minutes[static_cast<std::size_t>(hour)] + (to - from));
        }
      }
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
  out.reserve(1 + kTitleBlockRoom + kBodyLength);
  out.push_back(kOpeningByte);
  WriteTitleBlock(out, useEnglish ? kLoadTitleEnglish : kLoadTitleGerman, boxName);
  const std::size_t body = out.size();
  out.append(kEmptyBody.data(), kEmptyBody.size());
  // Each hour's column fills from the bottom row up, as far as its minutes reach.
  char* const chart = out.data() + body;
  for (int hour = 0; hour < kHoursPerDay; ++hour) {
    const int hourMinutes = minutes[static_cast<std::size_t>(hour)];
    const std::size_t column = kFirstCell + static_cast<std::size_t>(hour) * kCellLength;
    // Strictly more than the row's threshold: an hour of every line busy (20 steps)
    // fills rows 1 to 19 and leaves the 100 % row empty, as the board's chart has it.
    for (int row = 1; row <= kRows && hourMinutes > row * stepMinutes; ++row) {
      char* cell = chart + static_cast<std::size_t>(kRows - row) * kRowLength + column;
      cell[kAttrPrefixLength - 1] = static_cast<char>(BandAttribute(hour));
      cell[kAttrPrefixLength] = glyph::kFullBlock;
      cell[kAttrPrefixLength + 1] = glyph::kFullBlock;
    }
  }
  return out;
}

bool LoadStatisticDue(const CallerLog& log, std::uint16_t todayNumber) {
  std::uint16_t firstCall = LowDayNumber(DayNumberOf(UnpackDate(log.Record(0).LoginDate())));
  return static_cast<std::uint16_t>(todayNumber - 1) > firstCall;
}

}  // namespace korven
