// The caller log in memory: every record of CALLERS.BBS, in file order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "callerlog/caller_record.h"
#include "platform/platform.h"

namespace korven {

// The table holds at most this many records.
constexpr std::size_t kCallerLogCapacity = 8001;

struct CallerLog {
  std::string Bytes;  // the records as loaded, record i at offset 128 * i
  std::uint16_t LastIndex = 0;
  // The file the records came from; empty when they were read from the standard input.
  std::optional<FileStatus> Source;

  std::size_t RecordCount() const { return Bytes.size() / kRecordSize; }
  CallerRecord Record(std::size_t index) const {
    return CallerRecord::FromBytes(std::string_view(Bytes).substr(index * kRecordSize, kRecordSize));
  }
  // Records from index on, as their bytes.
  std::string_view RecordsFrom(std::size_t index) const {
    return std::string_view(Bytes).substr(index * kRecordSize);
  }
};

// Reads every record of the log ("" is the standard input). An empty log, or a log
// whose length is not a whole number of records, ends the run with 100; a log of more
// than 8001 records ends it with 203. Either way no report is written.
CallerLog LoadCallerLog(Platform& platform, std::string_view path);

// Gives back the records' memory.
void ReleaseCallerLog(CallerLog& log);

}  // namespace korven
