// SPDX-License-Identifier: MIT
// The caller log in memory: every record of CALLERS.BBS, in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "callerlog/caller_record.h"
#include "platform/platform.h"

namespace korven {

// The table holds at most this many records.
constexpr std::size_t kCallerLogCapacity = 8001;

// An allocator whose new elements are left as they are, for a buffer that a read fills
// at once: a full log would otherwise be a megabyte cleared only to be overwritten.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <class U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};

struct CallerLog {
  std::vector<char, UnclearedAllocator<char>> Bytes;  // the records as loaded, record i at offset 128 * i
  std::uint16_t LastIndex = 0;
  // The file the records came from; empty when they were read from the standard input.
  std::optional<FileStatus> Source;
  // How many bytes of the file were loaded: records that lines append later start there.
  std::uint64_t FileLength = 0;
  // Whether records of zero bytes were left out: the log on disk then holds more than
  // its calls and is rewritten even when no call is old enough to drop.
  bool HadEmptyRecords = false;

  std::string_view View() const { return {Bytes.data(), Bytes.size()}; }
  void Assign(std::string_view bytes) { Bytes.assign(bytes.begin(), bytes.end()); }
  void Append(std::string_view bytes) { Bytes.insert(Bytes.end(), bytes.begin(), bytes.end()); }
  std::size_t RecordCount() const { return Bytes.size() / kRecordSize; }
  CallerRecord Record(std::size_t index) const {
    return CallerRecord::FromBytes(View().substr(index * kRecordSize, kRecordSize));
  }
  // One little-endian word of record index, read in place: scans pass over thousands
  // of records for a word or two each. A word past the loaded bytes reads as 0.
  std::uint16_t Word(std::size_t index, std::size_t offset) const {
    std::size_t at = index * kRecordSize + offset;
    return at + 2 > Bytes.size() ? 0 : ReadLE16(Bytes.data() + at);
  }
  // Records from index on, as their bytes.
  std::string_view RecordsFrom(std::size_t index) const {
    return View().substr(index * kRecordSize);
  }
};

// Reads every record of the log ("" is the standard input). An empty log, or a log
// whose length is not a whole number of records, ends the run with 100; a log of more
// than 8001 records ends it with 203. Either way no report is written. A record of 128
// zero bytes is no call (a line that died half-way through its append, a crash, a gap
// a line left writing past the end) and is left out: a log of such records only is an
// empty log.
CallerLog LoadCallerLog(Platform& platform, std::string_view path);

// Gives back the records' memory.
void ReleaseCallerLog(CallerLog& log);

}  // namespace korven
