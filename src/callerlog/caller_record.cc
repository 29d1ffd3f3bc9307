// SPDX-License-Identifier: MIT
#include "callerlog/caller_record.h"

#include <algorithm>
#include <cstring>

namespace korven {

std::unordered_set<std::string_view> RecordSet(std::string_view records) {
  std::unordered_set<std::string_view> set;
  for (std::size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) set.insert(records.substr(at, kRecordSize));
  return set;
}

std::string WithoutEmptyRecords(std::string_view records, const std::unordered_set<std::string_view>* known) {
  std::string calls;
  calls.reserve(records.size());
  for (std::size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) {
    std::string_view record = records.substr(at, kRecordSize);
    if (!IsEmptyRecord(record) && (!known || !known->contains(record))) calls.append(record);
  }
  return calls;
}

// Copies raw log bytes into a record, at most 128 of them, and converts between calendar fields,
// packed words and stamps. A stamp has its date in the low half and its time in the high half; the
// setters store the words in the same order.
CallerRecord CallerRecord::FromBytes(std::string_view bytes) {
  CallerRecord record;
  std::memcpy(record.Bytes.data(), bytes.data(), std::min(bytes.size(), kRecordSize));
  return record;
}

PackedStamp CallerRecord::LoginStamp() const {
  return static_cast<PackedStamp>(LoginDate()) | (static_cast<PackedStamp>(LoginTime()) << 16);
}

PackedStamp CallerRecord::LogoffStamp() const {
  return static_cast<PackedStamp>(LogoffDate()) | (static_cast<PackedStamp>(LogoffTime()) << 16);
}

void CallerRecord::SetCallerName(std::string_view name) {
  char* field = Bytes.data() + record_offset::kCallerName;
  // Cleared first, so a shorter name leaves nothing of the old one behind.
  std::memset(field, 0, kCallerNameSize);
  std::memcpy(field, name.data(), std::min(name.size(), kCallerNameSize));
}

void CallerRecord::SetLogin(PackedDate date, PackedTime time) {
  SetWord(record_offset::kLoginStamp, date);
  SetWord(record_offset::kLoginStamp + 2, time);
}

void CallerRecord::SetLogoff(PackedDate date, PackedTime time) {
  SetWord(record_offset::kLogoffStamp, date);
  SetWord(record_offset::kLogoffStamp + 2, time);
}

PackedDate PackDate(std::uint16_t day, std::uint16_t month, std::uint16_t year) {
  // The year is not masked: 2108 gives 128 << 9 = 0x10000, which the cast cuts to 0, the year bits
  // of 1980.
  return static_cast<PackedDate>(((year - 1980u) << 9) | ((month & 0xFu) << 5) | (day & 0x1Fu));
}

PackedTime PackTime(std::uint16_t hours, std::uint16_t minutes, std::uint16_t seconds) {
  return static_cast<PackedTime>(((hours & 0x1Fu) << 11) | ((minutes & 0x3Fu) << 5) | ((seconds / 2u) & 0x1Fu));
}

}  // namespace korven
