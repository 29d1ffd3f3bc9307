#include "reports/load_statistic.h"

#include <algorithm>

#include "driver/messages.h"
#include "reports/display_codes.h"
#include "textutil/text.h"

namespace korven {

namespace {

constexpr int kRows = 20;
constexpr int kPercentPerRow = 5;
constexpr int kMinutesPerHour = 60;
constexpr int kMinutesPerDay = 24 * kMinutesPerHour;
constexpr std::uint8_t kRowLabelWidth = 5;
constexpr std::size_t kAxisWidth = 80;
constexpr std::string_view kHourLegend =
    " Uhr: 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23";

// The colour of a filled cell, by quarters of the day.
std::uint8_t BandAttribute(int hour) {
  constexpr std::uint8_t kBands[] = {0xDD, 0xAA, 0xAE, 0xBB};
  return kBands[hour / 6];
}

int MinuteOfDay(PackedTime time) {
  ClockTime clock = UnpackTime(time);
  return kMinutesPerHour * clock.Hours + clock.Minutes;
}

}  // namespace

std::int32_t AgeOf(PackedDate date, const Date& today) { return DayNumberOf(today) - DayNumberOf(UnpackDate(date)); }

std::optional<std::size_t> FindFirstRecent(const CallerLog& log, const Date& today) {
  for (std::size_t index = 0; index <= log.LastIndex; ++index) {
    if (AgeOf(log.Record(index).LogoffDate(), today) < 2) return index;
  }
  return std::nullopt;
}

HourMinutes SumHourMinutes(const CallerLog& log, std::size_t firstRecent, const Date& today) {
  HourMinutes minutes{};
  for (std::size_t index = firstRecent; index <= log.LastIndex; ++index) {
    CallerRecord record = log.Record(index);
    std::int32_t loginAge = AgeOf(record.LoginDate(), today);
    if (loginAge != 1 && loginAge != 2) continue;
    int start = loginAge == 2 ? 0 : MinuteOfDay(record.LoginTime());
    std::int32_t logoffAge = AgeOf(record.LogoffDate(), today);
    if (logoffAge >= 2) continue;
    int end = logoffAge == 1 ? MinuteOfDay(record.LogoffTime()) : kMinutesPerDay;
    for (int hour = 0; hour < 24; ++hour) {
      int from = std::max(start, hour * kMinutesPerHour);
      int to = std::min(end, hour * kMinutesPerHour + kMinutesPerHour);
      if (to > from) minutes[static_cast<std::size_t>(hour)] = static_cast<std::uint16_t>(minutes[static_cast<std::size_t>(hour)] + (to - from));
    }
  }
  return minutes;
}

std::string LoadStatisticFile(const HourMinutes& minutes, std::uint8_t taskCount, std::string_view boxName,
                              bool useEnglish) {
  const int stepMinutes = 3 * taskCount;
  const std::string emptyCell = AttrPrefix(attribute::kEmptyCell) + glyph::kLightShade + glyph::kLightShade;
  const std::string separator = AttrPrefix(attribute::kEmptyCell) + glyph::kLightShade;

  std::string out(1, kOpeningByte);
  WriteTitleBlock(out, useEnglish ? kLoadTitleEnglish : kLoadTitleGerman, boxName);
  for (int row = kRows; row >= 1; --row) {
    out += AttrPrefix(attribute::kRowLabel);
    out += PadText(std::to_string(row * kPercentPerRow) + "%", kRowLabelWidth);
    for (int hour = 0; hour < 24; ++hour) {
      if (minutes[static_cast<std::size_t>(hour)] > row * stepMinutes) {
        out += AttrPrefix(BandAttribute(hour));
        out += glyph::kFullBlock;
        out += glyph::kFullBlock;
      } else {
        out += emptyCell;
      }
      out += separator;
    }
    out += kClearEol;
    out += kLineEnd;
  }
  // The axis has no line end of its own: the legend shares its line.
  out += AttrPrefix(attribute::kAxis);
  out.append(kAxisWidth, glyph::kLightShade);
  out += AttrPrefix(attribute::kLegend);
  out += kHourLegend;
  out += kClearEol;
  out += kLineEnd;
  out += kFileTrailer;
  return out;
}

void WriteLoadStatistic(Platform& platform, const Settings& settings, const CallerLog& log, const Date& today,
                        bool useEnglish) {
  std::optional<std::size_t> firstRecent = FindFirstRecent(log, today);
  if (!firstRecent) {
    ShowMessage(platform, Message::LogTooOld, useEnglish);
    platform.ConsoleLine("");
    platform.Delete(settings.LoadStatPath);
    platform.Delete(settings.LastCallPath);
    platform.EndRun(0);
  }
  HourMinutes minutes = SumHourMinutes(log, *firstRecent, today);
  WriteDisplayFile(platform, settings.LoadStatPath,
                   LoadStatisticFile(minutes, settings.TaskCount, settings.BoxName, useEnglish));
}

}  // namespace korven
