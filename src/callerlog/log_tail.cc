// SPDX-License-Identifier: MIT
#include "callerlog/log_tail.h"

#include "callerlog/caller_record.h"

namespace korven {

std::optional<Tail> RecordsBeyond(Platform& platform, File& file, std::uint64_t from) {
  std::optional<FileStatus> status = platform.StatusOrEnd(file);
  if (!status) return std::nullopt;
  Tail tail{*status, {}};
  // A half-written record at the end is left out: with 128-byte records, a size of 300 gives 256,
  // so from 128 one record is read.
  std::uint64_t whole = status->Size - status->Size % kRecordSize;
  // Also keeps the unsigned subtraction below from wrapping when the file is now shorter than the
  // offset.
  if (whole > from) {
    tail.Records.resize(static_cast<std::size_t>(whole - from));
    std::optional<std::size_t> count = platform.ReadAtOrEnd(file, from, tail.Records);
    if (!count) return std::nullopt;
    // The read may return less than the status promised, so the result is cut to whole records
    // again.
    tail.Records.resize(*count - *count % kRecordSize);
  }
  return tail;
}

std::optional<std::string> ReadWhole(Platform& platform, File& file) {
  std::string bytes;
  std::string chunk(1 << 16, '\0');
  for (;;) {
    std::optional<std::size_t> count = platform.TryRead(file, chunk);
    if (!count) return std::nullopt;
    if (*count == 0) break;
    bytes.append(chunk, 0, *count);
  }
  return bytes;
}

bool TakeWriteLease(Platform& platform, File& file) {
  const auto deadline = platform.Now() + platform.Waits().Lease;
  for (;;) {
    switch (platform.TakeLease(file, true)) {
      case LeaseResult::Granted: return true;
      case LeaseResult::Unavailable: return false;
      // Leaves only the switch; the deadline is checked after each attempt, so even a zero wait
      // asks once.
      case LeaseResult::Busy: break;
    }
    if (platform.Now() >= deadline) return false;
    platform.Pause(kRetryPause);
  }
}

}  // namespace korven
