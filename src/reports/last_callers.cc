#include "reports/last_callers.h"

#include <algorithm>

#include "reports/display_codes.h"
#include "reports/load_statistic.h"
#include "textutil/text.h"

namespace korven {

namespace {

constexpr std::size_t kListedCalls = 20;
constexpr std::uint8_t kOddBand = 0x90;
constexpr std::uint8_t kEvenBand = 0xD0;
constexpr std::uint8_t kBandForeground = 14;
constexpr std::uint8_t kNameWidth = 30;
constexpr std::uint8_t kLoginWidth = 18;
constexpr std::uint8_t kLogoffWidth = 9;
constexpr std::size_t kStampDateLength = 10;
constexpr std::size_t kPositionWidth = 3;
constexpr std::size_t kSizeWidth = 5;
constexpr std::size_t kTaskWidth = 2;
constexpr unsigned kKilobytesPerMegabyte = 1024;

}  // namespace

std::string SizeText(std::uint16_t kilobytes) {
  if (kilobytes >= kKilobytesPerMegabyte) return std::to_string(kilobytes >> 10) + "Mb";
  return std::to_string(kilobytes) + "Kb";
}

std::string CallerLine(CallerRecord record) {
  // The board fills the field with NUL bytes after the name, and may leave remains of
  // an older name behind them; the caller's terminal shows neither.
  std::string_view field = record.CallerName();
  std::string_view name = field.substr(0, std::min(field.find('\0'), field.size()));
  std::string login = StampText(record.LoginStamp());
  std::string logoff = StampText(record.LogoffStamp()).substr(kStampDateLength);

  std::string line = PadText(name, kNameWidth);
  line += ' ';
  line += PadText(login, kLoginWidth);
  line += ' ';
  line += PadText(logoff, kLogoffWidth);
  line += ' ';
  line += RightAlign(SizeText(record.DownloadKb()), kSizeWidth);
  line += ' ';
  line += RightAlign(SizeText(record.UploadKb()), kSizeWidth);
  line += ' ';
  line += RightAlign(std::to_string(record.TaskNumber()), kTaskWidth);
  line += kClearEol;
  line += kLineEnd;
  return line;
}

std::string LastCallersFile(const CallerLog& log, std::string_view boxName) {
  std::string out(1, kOpeningByte);
  WriteTitleBlock(out, kLastCallersTitle, boxName);
  out += AttrPrefix(attribute::kListHeader);
  out += kListHeader;
  out += kLineEnd;
  std::size_t lines = std::min<std::size_t>(log.LastIndex + 1u, kListedCalls);
  std::uint8_t lineBand = 0;
  for (std::size_t k = 1; k <= lines; ++k) {
    lineBand = lineBand == kOddBand ? kEvenBand : kOddBand;
    out += AttrPrefix(static_cast<std::uint8_t>(lineBand + kBandForeground));
    out += RightAlign(std::to_string(k), kPositionWidth);
    out += ' ';
    out += CallerLine(log.Record(log.LastIndex + 1u - k));
  }
  out += kFileTrailer;
  return out;
}

bool LoadStatisticDue(const CallerLog& log, std::uint16_t todayNumber) {
  std::uint16_t firstCall = LowDayNumber(DayNumberOf(UnpackDate(log.Record(0).LoginDate())));
  return static_cast<std::uint16_t>(todayNumber - 1) > firstCall;
}

void WriteLastCallers(Platform& platform, const Settings& settings, const CallerLog& log, const Date& today,
                      std::uint16_t todayNumber, bool useEnglish) {
  if (LoadStatisticDue(log, todayNumber)) WriteLoadStatistic(platform, settings, log, today, useEnglish);
  WriteDisplayFile(platform, settings.LastCallPath, LastCallersFile(log, settings.BoxName));
}

}  // namespace korven
