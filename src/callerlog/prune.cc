#include "callerlog/prune.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace korven {

namespace {

// The 22 newest records always survive; older ones are kept for 7 days.
constexpr std::uint16_t kNewestKept = 21;
constexpr std::uint16_t kDaysKept = 7;
// How often, and how long apart, a record that another line is appending right now is
// waited for after the rename.
constexpr int kSettleTries = 100;
constexpr auto kSettlePause = std::chrono::milliseconds(1);
constexpr int kLinkLimit = 40;
constexpr int kTemporaryNameTries = 100;

std::uint16_t LoginDayNumber(const CallerLog& log, std::size_t index) {
  return LowDayNumber(DayNumberOf(UnpackDate(log.Record(index).LoginDate())));
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names once symbolic links are followed, so that a linked log is
// replaced at its target and the link stays.
std::optional<std::string> ResolveLinks(Platform& platform, std::string path) {
  for (int hop = 0; hop < kLinkLimit; ++hop) {
    std::optional<FileStatus> status = platform.LinkStatus(path);
    if (!status) return std::nullopt;
    if (!status->IsSymbolicLink()) return path;
    std::optional<std::string> target = platform.ReadLink(path);
    if (!target) return std::nullopt;
    if (target->empty() || target->front() == '/' || path.find('/') == std::string::npos) {
      path = *target;
    } else {
      path = DirectoryOf(path) + "/" + *target;
    }
  }
  platform.ReportFailure(Operation::ReadLink, path, ELOOP);
  return std::nullopt;
}

// A new file that is removed again unless it has been renamed into place.
struct TemporaryFile {
  explicit TemporaryFile(Platform& owner) : platform(owner) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (file.IsOpen() && !committed) platform.RemoveQuietly(name);
  }

  Platform& platform;
  File file;
  std::string name;
  bool committed = false;
  int error = 0;  // why it could not be created
};

void CreateTemporary(Platform& platform, const std::string& logPath, TemporaryFile& temporary) {
  std::string stem = DirectoryOf(logPath) + "/.korven-" + std::to_string(::getpid());
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    temporary.name = stem + "-" + std::to_string(attempt) + ".tmp";
    if (temporary.name.size() > platform.Profile().PathLimit) {
      temporary.error = ENAMETOOLONG;
      return;
    }
    temporary.file = platform.CreateExclusive(temporary.name, 0600);
    if (temporary.file.IsOpen()) return;
    temporary.error = errno;
    if (temporary.error != EEXIST) return;
  }
}

// A file's status and the whole records it holds beyond an offset, read through the
// open file; nullopt when a step failed.
struct Tail {
  FileStatus Status;
  std::string Records;
};

std::optional<Tail> RecordsBeyond(Platform& platform, File& file, std::uint64_t from) {
  std::optional<FileStatus> status = platform.Status(file);
  if (!status) return std::nullopt;
  Tail tail{*status, {}};
  std::uint64_t whole = status->Size - status->Size % kRecordSize;
  if (whole > from) {
    tail.Records.resize(static_cast<std::size_t>(whole - from));
    std::optional<std::size_t> count = platform.ReadAt(file, from, tail.Records);
    if (!count) return std::nullopt;
    tail.Records.resize(*count - *count % kRecordSize);
  }
  return tail;
}

// Copies the whole records that reached the old log beyond `copied` to the end of
// `to`. With settle, a record that is being appended right now is waited for.
bool CopyAppended(Platform& platform, File& old, File& to, std::uint64_t& copied, bool settle) {
  for (int tries = 0;; ++tries) {
    std::optional<Tail> tail = RecordsBeyond(platform, old, copied);
    if (!tail) return false;
    if (!tail->Records.empty()) {
      if (!platform.Write(to, tail->Records)) return false;
      copied += tail->Records.size();
      continue;
    }
    if (!settle || tail->Status.Size <= copied || tries >= kSettleTries) return true;
    std::this_thread::sleep_for(kSettlePause);
  }
}

// Rewrites the log in its own file, for a directory in which no new file may be
// created. The survivors are written over the front of the log before it is cut to
// their length, so a run that stops half-way leaves records twice, never lost.
void RewriteInPlace(Platform& platform, const std::string& logPath, const CallerLog& log, std::string_view surviving) {
  File file = platform.OpenForUpdate(logPath);
  if (!file.IsOpen()) return;
  std::uint64_t copied = log.Bytes.size();
  std::optional<Tail> tail = RecordsBeyond(platform, file, copied);
  if (!tail || (log.Source && !tail->Status.SameFileAs(*log.Source)) || tail->Status.Size < copied) return;

  std::string content = std::string(surviving) + tail->Records;
  copied += tail->Records.size();
  if (!platform.WriteAt(file, 0, content)) return;
  std::uint64_t length = content.size();
  // Records appended while the front was written go on behind the survivors.
  for (;;) {
    tail = RecordsBeyond(platform, file, copied);
    if (!tail) return;
    if (tail->Records.empty()) break;
    if (!platform.WriteAt(file, length, tail->Records)) return;
    copied += tail->Records.size();
    length += tail->Records.size();
  }
  if (!platform.Truncate(file, length)) return;
  if (!platform.Flush(file)) return;
  platform.Close(file);
}

void ReplaceCallerLog(Platform& platform, std::string_view path, const CallerLog& log, std::string_view surviving) {
  std::optional<std::string> logPath = ResolveLinks(platform, platform.FileName(path));
  if (!logPath) return;
  File old = platform.OpenForReading(*logPath);
  if (!old.IsOpen()) return;
  std::optional<FileStatus> status = platform.Status(old);
  if (!status) return;
  // Another program replaced or shortened the log since it was loaded: what is there
  // now is not ours to prune.
  if ((log.Source && !status->SameFileAs(*log.Source)) || status->Size < log.Bytes.size()) return;

  TemporaryFile temporary(platform);
  CreateTemporary(platform, *logPath, temporary);
  if (!temporary.file.IsOpen()) {
    if (temporary.error == EACCES || temporary.error == EPERM || temporary.error == ENAMETOOLONG) {
      RewriteInPlace(platform, *logPath, log, surviving);
    } else {
      platform.ReportFailure(Operation::Create, temporary.name, temporary.error);
    }
    return;
  }

  std::uint64_t copied = log.Bytes.size();
  if (!platform.Write(temporary.file, surviving)) return;
  if (!CopyAppended(platform, old, temporary.file, copied, false)) return;
  if (!platform.CopyPermissions(temporary.file, *status)) return;
  if (!platform.Flush(temporary.file)) return;
  std::uint64_t flushed = copied;
  // Once more just before the rename, for records that came in while flushing.
  if (!CopyAppended(platform, old, temporary.file, copied, false)) return;
  if (copied != flushed && !platform.Flush(temporary.file)) return;
  if (!platform.Rename(temporary.name, *logPath)) return;
  temporary.committed = true;

  // A line that opened the old log just before the rename may append to it still; the
  // directory flush gives it time to do so before the last look.
  platform.FlushDirectory(DirectoryOf(*logPath));
  flushed = copied;
  if (CopyAppended(platform, old, temporary.file, copied, true) && copied != flushed) platform.Flush(temporary.file);
  platform.Close(temporary.file);
  platform.Close(old);
}

}  // namespace

std::uint16_t KeepFrom(const CallerLog& log, std::uint16_t todayNumber) {
  if (log.LastIndex < kNewestKept) return 0;
  std::uint16_t keepFrom = static_cast<std::uint16_t>(log.LastIndex - kNewestKept);
  std::uint16_t day = LoginDayNumber(log, keepFrom);
  while (keepFrom != 0 && static_cast<std::uint16_t>(day + kDaysKept) > todayNumber) {
    --keepFrom;
    day = LoginDayNumber(log, keepFrom);
  }
  return keepFrom;
}

void PruneCallerLog(Platform& platform, const CallerLog& log, std::uint16_t todayNumber, std::string_view path) {
  std::string_view surviving = log.RecordsFrom(KeepFrom(log, todayNumber));
  if (path.empty()) {
    File out = platform.Create(path);
    if (platform.Write(out, surviving)) platform.Close(out);
    return;
  }
  ReplaceCallerLog(platform, path, log, surviving);
}

}  // namespace korven
