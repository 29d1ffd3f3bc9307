// SPDX-License-Identifier: MIT
// CALLERS.BBS: the board's caller log, a file of 128-byte records, one a call, oldest
// first. All numbers are little-endian. KORVEN reads the fields below and carries every
// other byte through unchanged when it rewrites the log.
//
//   offset size field
//        0   36 CallerName   the caller's name, NUL-filled after the name
//       36   36 (not read)
//       72    4 LoginStamp   PackedDate word at 72, PackedTime word at 74
//       76    4 LogoffStamp  PackedDate word at 76, PackedTime word at 78
//       80    2 TaskNumber   the line (task) that took the call
//       82    2 Flags        (not read) the board's flags of the call; it sets 0x8000 when
//                            the call completed, and its own callers list shows only those
//       84   16 (not read)
//      100    2 UploadKb
//      102    2 DownloadKb
//      104   24 (not read)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "calendar/calendar.h"

namespace korven {

constexpr std::size_t kRecordSize = 128;

namespace record_offset {
constexpr std::size_t kCallerName = 0;
constexpr std::size_t kLoginStamp = 72;
constexpr std::size_t kLogoffStamp = 76;
constexpr std::size_t kTaskNumber = 80;
constexpr std::size_t kFlags = 82;  // for programs that write caller logs; KORVEN carries it through
constexpr std::size_t kUploadKb = 100;
constexpr std::size_t kDownloadKb = 102;
}  // namespace record_offset

constexpr std::size_t kCallerNameSize = 36;
// The flag the board sets in the flags word of a call that completed.
constexpr std::uint16_t kCompletedCallFlag = 0x8000;

// Inline: the scans of the log read a word or two of each of thousands of records.
inline std::uint16_t ReadLE16(const char* bytes) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                    (static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8));
}
inline void WriteLE16(char* bytes, std::uint16_t value) {
  bytes[0] = static_cast<char>(value & 0xFFu);
  bytes[1] = static_cast<char>(value >> 8);
}

// A record of zero bytes is no call: the board leaves one where a line had begun a call
// it never wrote, and every reader of the log passes over it. A call's record begins
// with its caller's name, so the first byte tells at once for nearly every record.
inline bool IsEmptyRecord(std::string_view record) {
  return record[0] == '\0' && record.find_first_not_of('\0') == std::string_view::npos;
}

// The whole records among bytes, each once as a key.
std::unordered_set<std::string_view> RecordSet(std::string_view records);

// The calls among the whole records of bytes, in their order: every record but the
// empty ones and, with `known`, those it holds.
std::string WithoutEmptyRecords(std::string_view records, const std::unordered_set<std::string_view>* known = nullptr);

// One caller record as its 128 bytes.
struct CallerRecord {
  std::array<char, kRecordSize> Bytes{};

  static CallerRecord FromBytes(std::string_view bytes);  // the first 128 bytes

  // All 36 bytes of the name field.
  std::string_view CallerName() const { return {Bytes.data() + record_offset::kCallerName, kCallerNameSize}; }
  PackedStamp LoginStamp() const;
  PackedStamp LogoffStamp() const;
  PackedDate LoginDate() const { return Word(record_offset::kLoginStamp); }
  PackedTime LoginTime() const { return Word(record_offset::kLoginStamp + 2); }
  PackedDate LogoffDate() const { return Word(record_offset::kLogoffStamp); }
  PackedTime LogoffTime() const { return Word(record_offset::kLogoffStamp + 2); }
  std::uint16_t TaskNumber() const { return Word(record_offset::kTaskNumber); }
  std::uint16_t UploadKb() const { return Word(record_offset::kUploadKb); }
  std::uint16_t DownloadKb() const { return Word(record_offset::kDownloadKb); }

  // For programs that write caller logs (the sample board, tests): a name is cut to
  // 36 bytes and the rest of the field filled with NUL bytes.
  void SetCallerName(std::string_view name);
  void SetLogin(PackedDate date, PackedTime time);
  void SetLogoff(PackedDate date, PackedTime time);
  void SetTaskNumber(std::uint16_t task) { SetWord(record_offset::kTaskNumber, task); }
  void SetUploadKb(std::uint16_t kilobytes) { SetWord(record_offset::kUploadKb, kilobytes); }
  void SetDownloadKb(std::uint16_t kilobytes) { SetWord(record_offset::kDownloadKb, kilobytes); }

  std::uint16_t Word(std::size_t offset) const { return ReadLE16(Bytes.data() + offset); }
  void SetWord(std::size_t offset, std::uint16_t value) { WriteLE16(Bytes.data() + offset, value); }
};

// Packs a calendar date and a time of day the way the board stores them.
PackedDate PackDate(std::uint16_t day, std::uint16_t month, std::uint16_t year);
PackedTime PackTime(std::uint16_t hours, std::uint16_t minutes, std::uint16_t seconds = 0);

}  // namespace korven
