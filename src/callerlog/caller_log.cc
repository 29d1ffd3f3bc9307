// SPDX-License-Identifier: MIT
#include "callerlog/caller_log.h"

#include <algorithm>
#include <new>

namespace korven {

namespace {

constexpr std::size_t kCapacityBytes = kCallerLogCapacity * kRecordSize;
constexpr std::size_t kReadChunk = 1 << 20;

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

bool IsEmptyRecord(std::string_view record) {
  return std::all_of(record.begin(), record.end(), [](char c) { return c == '\0'; });
}

// Most logs have no empty record: the loaded bytes then stay as they are.
void LeaveOutEmptyRecords(CallerLog& log) {
  const std::string_view all = log.View();
  std::size_t first = 0;
  while (first < all.size() && !IsEmptyRecord(all.substr(first, kRecordSize))) first += kRecordSize;
  if (first == all.size()) return;
  std::string calls(all.substr(0, first));
  for (std::size_t at = first; at < all.size(); at += kRecordSize) {
    if (!IsEmptyRecord(all.substr(at, kRecordSize))) calls.append(all.substr(at, kRecordSize));
  }
  log.Assign(calls);
  log.HadEmptyRecords = true;
}

}  // namespace

CallerLog LoadCallerLog(Platform& platform, std::string_view path) {
  CallerLog log;
  File file = platform.OpenForReading(path);
  // A log the DOS build could not open reads as nothing: a short first record.
  if (!file.IsOpen()) EndShortRead(platform, file, 0);

  std::optional<FileStatus> status;
  if (!file.IsStream()) status = platform.Status(file);
  // The probe let only a regular file pass; a pipe or a device put in its place since
  // then is not read, it might never end.
  if (status && !status->IsRegular()) {
    platform.EndWithError(error_number::kDiskRead, Operation::Read, file.Name(), "the caller log is not a regular file");
  }
  bool sized = status.has_value();
  if (sized) {
    // Records another line appends from now on are copied over when the log is rewritten.
    if (status->Size > kCapacityBytes) EndFull(platform, file);
    if (status->Size == 0 || status->Size % kRecordSize != 0) EndShortRead(platform, file, status->Size);
    log.Source = status;
  }

  try {
    std::size_t wanted = sized ? static_cast<std::size_t>(status->Size) : kCapacityBytes + 1;
    log.Bytes.resize(std::min(wanted, kReadChunk));
    std::size_t filled = 0;
    while (filled < wanted) {
      if (filled == log.Bytes.size()) log.Bytes.resize(std::min(wanted, log.Bytes.size() * 2));
      std::optional<std::size_t> count =
          platform.Read(file, std::span<char>(log.Bytes).subspan(filled, log.Bytes.size() - filled));
      if (!count || *count == 0) break;
      filled += *count;
    }
    log.Bytes.resize(filled);
  } catch (const std::bad_alloc&) {
    platform.EndWithError(error_number::kOutOfMemory, Operation::Read, file.Name(), "out of memory");
  }
  if (log.Bytes.size() > kCapacityBytes) EndFull(platform, file);
  if (log.Bytes.empty() || log.Bytes.size() % kRecordSize != 0 || (sized && log.Bytes.size() != status->Size)) {
    EndShortRead(platform, file, log.Bytes.size());
  }
  platform.Close(file);
  log.FileLength = log.Bytes.size();
  LeaveOutEmptyRecords(log);
  if (log.Bytes.empty()) {
    platform.EndWithError(error_number::kDiskRead, Operation::Read, file.Name(),
                          "the caller log holds no call, only records of zero bytes");
  }
  log.LastIndex = static_cast<std::uint16_t>(log.RecordCount() - 1);
  return log;
}

void ReleaseCallerLog(CallerLog& log) {
  log.Bytes.clear();
  log.Bytes.shrink_to_fit();
}

}  // namespace korven
