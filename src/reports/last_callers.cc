// SPDX-License-Identifier: MIT
#include "reports/last_callers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "reports/display_codes.h"
#include "textutil/text.h"

namespace korven {

namespace {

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
static_assert(kLoginWidth >= kStampTextLength && kLogoffWidth >= kStampTextLength - kStampDateLength);
// The most bytes a list line takes from its name column on (sizes of at most 6
// characters, tasks of at most 5 digits): what the file reserves for it. The lines are
// appended, so a longer one would only grow the file.
constexpr std::size_t kLineRoom = kNameWidth + 1 + kLoginWidth + 1 + kLogoffWidth + 2 * (1 + 6) + 1 + 5 +
                                  kClearEol.size() + kLineEnd.size();

// The name a name field shows: the board fills the field with NUL bytes after the
// name, and may leave remains of an older name behind them; the caller's terminal shows
// neither.
std::string_view ShownName(std::string_view field) { return field.substr(0, std::min(field.find('\0'), field.size())); }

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

// The decimal digits of the number and the unit, right-aligned in `width` columns
// (a longer text is not cut), appended to out.
void AppendRightAlignedNumber(std::string& out, std::uint16_t number, std::size_t width, std::string_view unit = {}) {
  std::array<char, std::numeric_limits<std::uint16_t>::digits10 + 1> digits{};
  const std::size_t count =
      static_cast<std::size_t>(std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr - digits.data());
  const std::size_t length = count + unit.size();
  if (length < width) out.append(width - length, ' ');
  out.append(digits.data(), count);
  out.append(unit);
}

// The size column: "2Mb" above 1023 kilobytes, else "999Kb", right-aligned.
void AppendSizeColumn(std::string& out, std::uint16_t kilobytes, std::size_t width) {
  if (kilobytes >= kKilobytesPerMegabyte) {
    AppendRightAlignedNumber(out, static_cast<std::uint16_t>(kilobytes >> 10), width, "Mb");
  } else {
    AppendRightAlignedNumber(out, kilobytes, width, "Kb");
  }
}

// One list line from the name column to its line end, of the record's 128 bytes,
// appended to out. The columns follow one another as the list's fixed widths place them.
void AppendCallerLine(std::string& out, const char* record) {
  // PadText for the name field, which is shorter than a ShortText's limit.
  const std::string_view name = ShownName(std::string_view(record + record_offset::kCallerName, kCallerNameSize))
                                    .substr(0, kNameWidth);
  out.append(name);
  out.append(kNameWidth + 1 - name.size(), ' ');
  auto stamp = [record](std::size_t offset) {
    return static_cast<PackedStamp>(ReadLE16(record + offset)) |
           (static_cast<PackedStamp>(ReadLE16(record + offset + 2)) << 16);
  };
  // The log-in column is the whole stamp, the log-off column its time after a blank.
  AppendStampText(out, stamp(record_offset::kLoginStamp));
  out.append(kLoginWidth - kStampTextLength + 1, ' ');
  const std::size_t logoff = out.size();
  AppendStampText(out, stamp(record_offset::kLogoffStamp));
  out.erase(logoff, kStampDateLength);  // the log-off date is not shown
  out.append(kLogoffWidth - (kStampTextLength - kStampDateLength) + 1, ' ');
  AppendSizeColumn(out, ReadLE16(record + record_offset::kDownloadKb), kSizeWidth);
  out.push_back(' ');
  AppendSizeColumn(out, ReadLE16(record + record_offset::kUploadKb), kSizeWidth);
  out.push_back(' ');
  AppendRightAlignedNumber(out, ReadLE16(record + record_offset::kTaskNumber), kTaskWidth);
  out += kClearEol;
  out += kLineEnd;
}

// A name field's 36 bytes as five words in registers, compared with other fields word
// by word.
class NameField {
 public:
  explicit NameField(const char* field)
      : first_(Word(field)), second_(Word(field + 8)), third_(Word(field + 16)), fourth_(Word(field + 24)),
        last_(Tail(field + 32)) {}
  bool Is(const char* field) const {
    return ((Word(field) ^ first_) | (Word(field + 8) ^ second_) | (Word(field + 16) ^ third_) |
            (Word(field + 24) ^ fourth_) | (Tail(field + 32) ^ last_)) == 0;
  }

 private:
  static std::uint64_t Word(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }
  static std::uint32_t Tail(const char* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }
  std::uint64_t first_, second_, third_, fourth_;
  std::uint32_t last_;
};
static_assert(sizeof(std::uint64_t) * 4 + sizeof(std::uint32_t) == kCallerNameSize);

}  // namespace

std::string SizeText(std::uint16_t kilobytes) {
  std::string text;
  AppendSizeColumn(text, kilobytes, 0);
  return text;
}

void AppendCallerLine(std::string& out, const CallerRecord& record) { AppendCallerLine(out, record.Bytes.data()); }

std::string CallerLine(CallerRecord record) {
  std::string line;
  AppendCallerLine(line, record);
  return line;
}

bool IsHiddenCall(const CallerRecord& record, std::span<const ShortText> hiddenNames) {
  return IsHiddenAmong(record.CallerName(), ComparedNames(hiddenNames));
}

ListedCalls ListedCallsOf(const CallerLog& log, std::span<const ShortText> hiddenNames) {
  const std::vector<ShortText> compared = ComparedNames(hiddenNames);
  ListedCalls listed;
  // Newest first; a hidden call takes no line, so the list reaches further back.
  // A name field like the last one looked at, byte for byte, is hidden or not as that
  // one was: the calls of one caller (the sysop's, hidden) repeat the same bytes.
  // Compared at its fixed size, which the compiler does in a few loads: with the sysop
  // hiding his calls, the list may pass over every record of the log.
  const char* const records = log.View().data();
  const char* lastField = nullptr;
  bool lastHidden = false;
  for (std::size_t index = log.RecordCount(); index-- > 0 && listed.Count < kListedCalls;) {
    const char* field = records + index * kRecordSize + record_offset::kCallerName;
    if (lastField == nullptr || std::memcmp(field, lastField, kCallerNameSize) != 0) {
      lastField = field;
      lastHidden = IsHiddenAmong(std::string_view(field, kCallerNameSize), compared);
    }
    if (lastHidden) {
      // The calls just before it under the same name field are hidden as well: passed over
      // in a loop of their own, with the field's bytes held in registers.
      const NameField hidden(field);
      while (index > 0 && hidden.Is(field - kRecordSize)) {
        --index;
        field -= kRecordSize;
      }
      lastField = field;
      continue;
    }
    listed.Index[listed.Count++] = index;
  }
  return listed;
}

std::string LastCallersFile(const CallerLog& log, std::string_view boxName, std::span<const ShortText> hiddenNames) {
  return LastCallersFile(log, boxName, ListedCallsOf(log, hiddenNames));
}

std::string LastCallersFile(const CallerLog& log, std::string_view boxName, const ListedCalls& listed) {
  std::string out;
  out.reserve(1 + kTitleBlockRoom + kAttrPrefixLength + kListHeader.size() + kLineEnd.size() +
              kListedCalls * (kAttrPrefixLength + kPositionWidth + 1 + kLineRoom) + kFileTrailer.size());
  out.push_back(kOpeningByte);
  WriteTitleBlock(out, kLastCallersTitle, boxName);
  AppendAttrPrefix(out, attribute::kListHeader);
  out += kListHeader;
  out += kLineEnd;
  std::uint8_t lineBand = 0;
  std::size_t shown = 0;
  for (std::size_t index : listed.Indexes()) {
    ++shown;
    lineBand = lineBand == kOddBand ? kEvenBand : kOddBand;
    AppendAttrPrefix(out, static_cast<std::uint8_t>(lineBand + kBandForeground));
    AppendRightAlignedNumber(out, static_cast<std::uint16_t>(shown), kPositionWidth);
    out.push_back(' ');
    AppendCallerLine(out, log.View().data() + index * kRecordSize);
  }
  out += kFileTrailer;
  return out;
}

}  // namespace korven
