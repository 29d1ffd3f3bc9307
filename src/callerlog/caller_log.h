// SPDX-License-Identifier: MIT
// The caller log in memory: every record of CALLERS.BBS, in file order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "callerlog/caller_record.h"
#include "platform/platform.h"

namespace korven {

// The table holds at most this many records.
constexpr std::size_t kCallerLogCapacity = 8001;

struct CallerLog;

// The records' bytes in memory: the log file itself, mapped, where the system maps
// it, else memory of their own that it was read into (see FileMemory).
class LogBytes {
 public:
  LogBytes() = default;
  LogBytes(FileMemory memory, std::size_t size) : memory_(std::move(memory)), size_(size) {}

  const char* data() const { return memory_.Data(); }
  // Only bytes of their own (put in place by CallerLog::Assign or Append) may be written.
  char* data() { return memory_.Data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  friend struct CallerLog;
  friend void LetGoOfLogFile(Platform& platform, const CallerLog& log);
  // Mutable for letting go of the file: the bytes stay what and where they are.
  mutable FileMemory memory_;
  std::size_t size_ = 0;
};

struct CallerLog {
  LogBytes Bytes;  // the records as loaded, record i at offset 128 * i
  // The file the records came from; empty when they were read from the standard input.
  std::optional<FileStatus> Source;
  // That file, still open where its rewrite may replace it by a rename: the rewrite looks
  // at it and takes its lease through this descriptor instead of opening it again.
  // Mutable: the rewrite takes it over, the records stay as they are.
  mutable File Opened;
  // The log's descriptor that holds the run's lock, where the folder took no lock file
  // (see LockCallerLogOrEnd): the rewrite in place works through it, as a second descriptor
  // of the log would keep the write lease from being granted.
  File* Locked = nullptr;
  // How many bytes of the file were loaded: records that lines append later start there.
  std::uint64_t FileLength = 0;
  // Whether records of zero bytes were left out: the log on disk then holds more than
  // its calls and is rewritten even when no call is old enough to drop.
  bool HadEmptyRecords = false;

  std::string_view View() const { return {Bytes.data(), Bytes.size()}; }
  // For logs made in memory (tests, benchmarks): the bytes, in memory of their own.
  void Assign(std::string_view bytes);
  void Append(std::string_view bytes);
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
// With looked, the file a look found at path: another file found there now (one put in
// its place since) ends the run with error 5, untouched.
CallerLog LoadCallerLogOrEnd(Platform& platform, std::string_view path, const std::optional<FileStatus>& looked = std::nullopt);

// Lets go of the log's file while its records stay in memory, unchanged and at the same
// place: a mapped log is copied into memory of its own. A rewrite of the log in its own
// file needs it alone first (a mapping holds it open: no write lease is granted).
void LetGoOfLogFile(Platform& platform, const CallerLog& log);

// The calls of several logs (one each line of the board) as one log, for the reports:
// ordered by their log-off stamp (its date word, then its time word), at each step the
// call of the log whose next call ended first, a tie to the log given first. The calls
// of one log keep their order among themselves, whatever their stamps. The bytes are
// memory of their own; the merged log has no file (each log is pruned on its own).
CallerLog MergedCallerLog(std::span<const CallerLog> logs);

// Gives back the records' memory. (A log that another program cut short under its
// mapping ended the run with the error line as the run touched the bytes it lost.)
void ReleaseCallerLog(CallerLog& log);

}  // namespace korven
