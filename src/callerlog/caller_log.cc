// SPDX-License-Identifier: MIT
#include "callerlog/caller_log.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <queue>
#include <tuple>
#include <utility>
#include <vector>

#include "callerlog/replace_log.h"

namespace korven {

namespace {

constexpr std::size_t kCapacityBytes = kCallerLogCapacity * kRecordSize;

[[noreturn]] void EndShortRead(Platform& platform, const File& file, std::size_t length) {
  std::string reason = !file.IsOpen()   ? "the caller log cannot be read"
                       : length == 0    ? "the caller log is empty"
                                        : "the caller log ends in a broken record (" +
                                           std::to_string(length % kRecordSize) + " of 128 bytes)";
  platform.EndWithError(error_number::kDiskRead, Operation::Read, file.Name(), reason);
}

[[noreturn]] void EndFull(Platform& platform, const File& file) {
  platform.EndWithError(error_number::kOutOfMemory, Operation::Read, file.Name(),
                        "the caller log holds more than " + std::to_string(kCallerLogCapacity) + " records");
}

// Most logs have no empty record: the loaded bytes then stay as they are.
void LeaveOutEmptyRecords(CallerLog& log) {
  const std::string_view all = log.View();
  std::size_t first = 0;
  // The first byte alone passes nearly every record: looked at here, without a call.
  while (first < all.size() && (all[first] != '\0' || !IsEmptyRecord(all.substr(first, kRecordSize)))) first += kRecordSize;
  if (first == all.size()) return;
  std::string calls(all.substr(0, first));
  calls += WithoutEmptyRecords(all.substr(first));
  log.Assign(calls);
  log.HadEmptyRecords = true;
}

// Reads up to wanted bytes into memory of their own, given all at once when the file's
// length is known; the bytes read (0 when the read failed, which the platform has
// reported by the build's rules).
LogBytes ReadLog(Platform& platform, File& file, std::size_t wanted, bool lengthKnown) {
  FileMemory memory = OwnPages(wanted, lengthKnown);
  std::size_t filled = 0;
  while (filled < wanted) {
    std::optional<std::size_t> count =
        platform.ReadOrEnd(file, std::span<char>(memory.Data() + filled, wanted - filled));
    if (!count || *count == 0) break;
    filled += *count;
  }
  return LogBytes(std::move(memory), filled);
}

}  // namespace

void CallerLog::Assign(std::string_view bytes) {
  FileMemory memory = OwnPages(bytes.size());
  if (!bytes.empty()) std::memcpy(memory.Data(), bytes.data(), bytes.size());
  Bytes = LogBytes(std::move(memory), bytes.size());
}

void CallerLog::Append(std::string_view bytes) {
  const std::size_t size = Bytes.size() + bytes.size();
  if (size > Bytes.memory_.Size() || Bytes.memory_.IsFileMapping()) {
    FileMemory memory = OwnPages(std::max(size, 2 * Bytes.size()));
    if (!Bytes.empty()) std::memcpy(memory.Data(), Bytes.data(), Bytes.size());
    Bytes.memory_ = std::move(memory);
  }
  if (!bytes.empty()) std::memcpy(Bytes.memory_.Data() + Bytes.size(), bytes.data(), bytes.size());
  Bytes.size_ = size;
}

CallerLog LoadCallerLogOrEnd(Platform& platform, std::string_view path, const std::optional<FileStatus>& looked) {
  CallerLog log;
  File file = platform.OpenForReadingOrEnd(path);
  // A log the DOS build could not open reads as nothing: a short first record.
  if (!file.IsOpen()) EndShortRead(platform, file, 0);

  std::optional<FileStatus> status;
  if (!file.IsStream()) status = platform.StatusOrEnd(file);
  // The probe let only a regular file pass; a pipe or a device put in its place since
  // then is not read, it might never end.
  if (status && !status->IsRegular()) {
    platform.EndWithError(error_number::kDiskRead, Operation::Read, file.Name(), "the caller log is not a regular file");
  }
  // The file that was judged (its other names, its owner) is the one pruned, or none.
  if (status && looked && !status->SameFileAs(*looked)) {
    platform.EndWithError(error_number::kAccessDenied, Operation::Open, file.Name(),
                          "was replaced by another file while the run looked at it");
  }
  bool sized = status.has_value();
  if (sized) {
    // Records another line appends from now on are copied over when the log is rewritten.
    if (status->Size > kCapacityBytes) EndFull(platform, file);
    if (status->Size == 0 || status->Size % kRecordSize != 0) EndShortRead(platform, file, status->Size);
    log.Source = status;
  }

  try {
    if (sized) {
      const std::size_t size = static_cast<std::size_t>(status->Size);
      // The file's own pages where the system maps it: nothing is copied. A log that is
      // rewritten in its own file must be let go of first, its bytes copied: it is read.
      if (RewritesInItsOwnFile(platform, *status)) {
        log.Bytes = ReadLog(platform, file, size, true);
      } else if (std::optional<FileMemory> mapped = platform.MapForReadingOrEnd(file, size); mapped) {
        log.Bytes = mapped->IsFileMapping() ? LogBytes(std::move(*mapped), size)
                                            : ReadLog(platform, file, size, true);
      }
    } else {
      // A stream tells its length only at its end: room for one record more than fit.
      log.Bytes = ReadLog(platform, file, kCapacityBytes + 1, false);
    }
  } catch (const std::bad_alloc&) {
    platform.EndWithError(error_number::kOutOfMemory, Operation::Read, file.Name(), "out of memory");
  }
  if (log.Bytes.size() > kCapacityBytes) EndFull(platform, file);
  if (log.Bytes.empty() || log.Bytes.size() % kRecordSize != 0 || (sized && log.Bytes.size() != status->Size)) {
    EndShortRead(platform, file, log.Bytes.size());
  }
  const bool keepsFile = sized && platform.RenameReplacesOpenFile();
  if (!keepsFile) platform.CloseOrEnd(file);
  log.FileLength = log.Bytes.size();
  LeaveOutEmptyRecords(log);
  if (log.Bytes.empty()) {
    platform.EndWithError(error_number::kDiskRead, Operation::Read, file.Name(),
                          "the caller log holds no call, only records of zero bytes");
  }
  if (keepsFile) log.Opened = std::move(file);
  return log;
}

CallerLog MergedCallerLog(std::span<const CallerLog> logs) {
  // The next call of each log that has one, by when it ended and then by the log's place:
  // the smallest first.
  using Next = std::tuple<std::uint16_t, std::uint16_t, std::size_t, std::size_t>;  // date, time, log, record
  auto nextOf = [&](std::size_t which, std::size_t record) {
    const CallerLog& log = logs[which];
    return Next{log.Word(record, record_offset::kLogoffStamp), log.Word(record, record_offset::kLogoffStamp + 2), which,
                record};
  };
  std::priority_queue<Next, std::vector<Next>, std::greater<>> waiting;
  std::size_t total = 0;
  for (std::size_t which = 0; which < logs.size(); ++which) {
    total += logs[which].Bytes.size();
    if (logs[which].RecordCount() != 0) waiting.push(nextOf(which, 0));
  }
  std::string merged;
  merged.reserve(total);
  while (!waiting.empty()) {
    const auto [date, time, which, record] = waiting.top();
    waiting.pop();
    merged.append(logs[which].View().substr(record * kRecordSize, kRecordSize));
    if (record + 1 < logs[which].RecordCount()) waiting.push(nextOf(which, record + 1));
  }
  CallerLog log;
  log.Assign(merged);
  log.FileLength = merged.size();
  return log;
}

void LetGoOfLogFile(Platform& platform, const CallerLog& log) { platform.LetGoOfFileOrEnd(log.Bytes.memory_); }

void ReleaseCallerLog(CallerLog& log) { log.Bytes = LogBytes(); }

}  // namespace korven
