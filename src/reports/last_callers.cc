// SPDX-License-Identifier: MIT
#include "reports/last_callers.h"

#include <algorithm>
#include <vector>

#include "reports/display_codes.h"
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

// The name as the list shows it: the board fills the field with NUL bytes after the
// name, and may leave remains of an older name behind them; the caller's terminal shows
// neither.
std::string_view ShownName(const CallerRecord& record) {
  std::string_view field = record.CallerName();
  return field.substr(0, std::min(field.find('\0'), field.size()));
}

// The form in which a hidden name is compared with the callers' names.
ShortText ComparedName(std::string_view name) { return UpperText(WordsJoined(name, 1)); }

std::vector<ShortText> ComparedNames(std::span<const ShortText> hiddenNames) {
  std::vector<ShortText> compared;
  for (const ShortText& name : hiddenNames) compared.push_back(ComparedName(name));
  return compared;
}

char Upper(char c) { return static_cast<unsigned char>(c - 'a') < 26 ? static_cast<char>(c - ('a' - 'A')) : c; }

// True when the name field, in the compared form of the name it shows, is `compared`
// (a ComparedName: words joined by single blanks). The field is walked where it lies,
// with nothing built: with the sysop hiding his calls, the list may pass over every
// record of the log.
bool HasComparedName(std::string_view field, std::string_view compared) {
  // Most names are written as they are compared, up to the letters' case: byte by byte.
  std::size_t same = 0;
  const std::size_t length = std::min(field.size(), compared.size());
  while (same < length && field[same] != '\0' && Upper(field[same]) == compared[same]) ++same;
  if (same == compared.size()) {
    while (same < field.size() && field[same] == ' ') ++same;
    return same == field.size() || field[same] == '\0';
  }
  // Elsewhere only a blank where the compared form has none may still match (blanks
  // before the name, or more than one between two words).
  if (same == field.size() || field[same] != ' ') return false;

  const char* name = field.data();
  // The shown name ends at the first NUL.
  const char* end = name + field.size();
  auto ended = [&name, end] { return name == end || *name == '\0'; };
  auto skipBlanks = [&name, &ended] {
    while (!ended() && *name == ' ') ++name;
  };
  skipBlanks();
  for (char c : compared) {
    if (c == ' ') {
      // Between two words: one blank or more, then the next word.
      if (ended() || *name != ' ') return false;
      skipBlanks();
      if (ended()) return false;
    } else {
      if (ended() || Upper(*name) != c) return false;
      ++name;
    }
  }
  skipBlanks();
  return ended();
}

bool IsHiddenAmong(std::string_view nameField, std::span<const ShortText> comparedNames) {
  return std::any_of(comparedNames.begin(), comparedNames.end(),
                     [nameField](const ShortText& compared) { return HasComparedName(nameField, compared); });
}

}  // namespace

std::string SizeText(std::uint16_t kilobytes) {
  if (kilobytes >= kKilobytesPerMegabyte) return std::to_string(kilobytes >> 10) + "Mb";
  return std::to_string(kilobytes) + "Kb";
}

std::string CallerLine(CallerRecord record) {
  std::string_view name = ShownName(record);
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

bool IsHiddenCall(const CallerRecord& record, std::span<const ShortText> hiddenNames) {
  return IsHiddenAmong(record.CallerName(), ComparedNames(hiddenNames));
}

std::string LastCallersFile(const CallerLog& log, std::string_view boxName, std::span<const ShortText> hiddenNames) {
  const std::vector<ShortText> compared = ComparedNames(hiddenNames);
  std::string out(1, kOpeningByte);
  WriteTitleBlock(out, kLastCallersTitle, boxName);
  out += AttrPrefix(attribute::kListHeader);
  out += kListHeader;
  out += kLineEnd;
  // Newest first; a hidden call takes no line, so the list reaches further back.
  std::size_t shown = 0;
  std::uint8_t lineBand = 0;
  // A name field like the last one looked at, byte for byte, is hidden or not as that
  // one was: the calls of one caller (the sysop's, hidden) repeat the same bytes.
  std::string_view lastField;
  bool lastHidden = false;
  for (std::size_t index = log.RecordCount(); index-- > 0 && shown < kListedCalls;) {
    std::string_view field = log.View().substr(index * kRecordSize + record_offset::kCallerName, kCallerNameSize);
    if (field != lastField) {
      lastField = field;
      lastHidden = IsHiddenAmong(field, compared);
    }
    if (lastHidden) continue;
    CallerRecord record = log.Record(index);
    ++shown;
    lineBand = lineBand == kOddBand ? kEvenBand : kOddBand;
    out += AttrPrefix(static_cast<std::uint8_t>(lineBand + kBandForeground));
    out += RightAlign(std::to_string(shown), kPositionWidth);
    out += ' ';
    out += CallerLine(record);
  }
  out += kFileTrailer;
  return out;
}

}  // namespace korven
