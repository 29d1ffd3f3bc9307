// SPDX-License-Identifier: MIT
#include "callerlog/log_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "callerlog/caller_record.h"
#include "callerlog/in_place.h"
#include "callerlog/log_tail.h"

namespace korven {

namespace {

constexpr std::uint32_t kTemporaryNumbers = 100000;

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string TemporaryName(std::uint32_t number) {
  std::string digits = std::to_string(number % kTemporaryNumbers);
  return "KRV" + std::string(5 - digits.size(), '0') + digits + ".TMP";
}

std::string KeeperName(std::uint32_t number) {
  std::string name = TemporaryName(number);
  return name.replace(name.size() - 3, 3, "OLD");
}

bool IsKeeperName(std::string_view name) {
  return name.size() == 12 && name.substr(0, 3) == "KRV" && name.substr(8) == ".OLD" && AllDigits(name.substr(3, 5));
}

std::string NewLogName(std::uint32_t number) {
  std::string name = TemporaryName(number);
  return name.replace(name.size() - 3, 3, "NEW");
}

bool IsNewLogName(std::string_view name) {
  return name.size() == 12 && name.substr(0, 3) == "KRV" && name.substr(8) == ".NEW" && AllDigits(name.substr(3, 5));
}

bool IsTemporaryName(std::string_view name) {
  if (IsNewLogName(name)) return true;
  if (name.size() == 12 && name.substr(0, 3) == "KRV" && name.substr(8) == ".TMP") return AllDigits(name.substr(3, 5));
  constexpr std::string_view kOldPrefix = ".korven-", kOldSuffix = ".tmp";
  if (name.size() <= kOldPrefix.size() + kOldSuffix.size() || name.substr(0, kOldPrefix.size()) != kOldPrefix ||
      name.substr(name.size() - kOldSuffix.size()) != kOldSuffix) {
    return false;
  }
  std::string_view middle = name.substr(kOldPrefix.size(), name.size() - kOldPrefix.size() - kOldSuffix.size());
  std::size_t dash = middle.find('-');
  return dash != std::string_view::npos && AllDigits(middle.substr(0, dash)) && AllDigits(middle.substr(dash + 1));
}

namespace {

[[noreturn]] void EndUnlocked(Platform& platform, const File& held, std::string_view name, const std::string& reason) {
  platform.EndWithError(error_number::kAccessDenied, Operation::Lock,
                        held.Name().empty() ? platform.ShownName(name) : held.Name(), reason);
}

[[noreturn]] void EndHeldUp(Platform& platform, const File& held) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform.Waits().Lock).count();
  // Any program that may open the lock can hold it, not only a KORVEN run: the line
  // says what was held, and by whom it may have been.
  EndUnlocked(platform, held, kLockName,
              "another process held the lock for " + std::to_string(seconds) +
                  " s: a KORVEN run, or any other program that has this file open");
}

// Waits for the lock on the file; every way of not getting it ends the run, before it
// has touched any file: a run that went on unlocked could undo another one's work.
void TakeLock(Platform& platform, File& held, bool writersOnly = false) {
  switch (writersOnly ? platform.LockForWriters(held, platform.Waits().Lock) : platform.LockExclusive(held, platform.Waits().Lock)) {
    case LockResult::Locked:
      return;
    case LockResult::Unavailable: {
      int error = errno;
      EndUnlocked(platform, held, kLockName, std::string("the lock cannot be taken: ") + std::strerror(error));
    }
    case LockResult::TimedOut:
      EndHeldUp(platform, held);
  }
}

bool FolderRefusesFile(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The whole records of a file, or nullopt when it cannot be read.
std::optional<std::string> WholeRecords(Platform& platform, std::string_view name) {
  std::optional<std::string> bytes = ReadWhole(platform, name);
  if (bytes) bytes->resize(bytes->size() - bytes->size() % kRecordSize);
  return bytes;
}

// An earlier run renamed its new log over the old one and did not live to make the
// records that lines still appended to the old one safe in the new one: they are the
// kept file's records after the last one that the log holds. They are appended to the
// log and made durable before the kept name goes.
void RecoverKeptLog(Platform& platform, const Location& log, const std::string& keeper) {
  std::optional<FileStatus> kept = platform.LinkStatus(keeper);
  std::optional<FileStatus> current = platform.LinkStatus(log.Name);
  // Still the log itself (the run ended before its rename): nothing is missing.
  if (kept && current && !kept->SameFileAs(*current)) {
    std::optional<std::string> old = WholeRecords(platform, keeper);
    std::optional<std::string> now = WholeRecords(platform, log.Name);
    if (!old || !now) return;  // looked at again by the next run
    std::unordered_set<std::string_view> inLog;
    for (std::size_t at = 0; at < now->size(); at += kRecordSize) inLog.insert(std::string_view(*now).substr(at, kRecordSize));
    std::size_t missingFrom = old->size();
    while (missingFrom > 0 && !inLog.contains(std::string_view(*old).substr(missingFrom - kRecordSize, kRecordSize))) {
      missingFrom -= kRecordSize;
    }
    if (missingFrom < old->size()) {
      File file = platform.OpenForAppendingOrEnd(log.Name);
      if (!file.IsOpen() || !platform.WriteOrEnd(file, std::string_view(*old).substr(missingFrom)) || !platform.FlushOrEnd(file) ||
          !platform.CloseOrEnd(file)) {
        return;
      }
    }
  }
  platform.DeleteOrEnd(keeper);
  platform.FlushDirectoryOrEnd(".", platform.ShownName("."));
}

// Whether a file beside the log that a run may have left can be trusted with the log's
// calls: one made by those who may write the log. In a shared folder anyone who may
// write there could plant one, and a run would then write that user's records into a
// log he may not write himself. Trusted: a second name of the log itself (a keeper from
// before its rename), or a regular file with one name whose owner is the log's or this
// run's user, or that has the log's group while the group may write the log: only a
// member of a group can give a file that group (unless the folder hands its group to
// every new file and others may write there too).
bool LeftByTheLogsWriters(Platform& platform, const std::string& name, const Location& log) {
  constexpr std::uint32_t kGroupMayWrite = 0020, kOthersMayWrite = 0002;
  std::optional<FileStatus> left = platform.LinkStatus(name);
  if (!left || !left->IsRegular() || !log.Found) return false;
  if (left->SameFileAs(*log.Found)) return IsKeeperName(name);
  if (left->Links != 1) return false;
  if (left->Owner == log.Found->Owner || left->Owner == platform.ActingUser()) return true;
  return left->Group == log.Found->Group && (log.Found->Mode & kGroupMayWrite) != 0 &&
         (log.FolderStatus.Mode & kOthersMayWrite) == 0;
}

// A new log that a run left: before its rename, all it holds is in the log; should a
// power cut have undone the rename, it also holds the calls that lines appended to it by
// the log's name since. Those are appended to the log and made durable before it goes.
void RecoverNewLog(Platform& platform, const Location& log, const std::string& newLog) {
  std::optional<std::string> left = WholeRecords(platform, newLog);
  std::optional<std::string> now = WholeRecords(platform, log.Name);
  if (!left || !now) return;  // looked at again by the next run
  std::unordered_set<std::string_view> inLog;
  for (std::size_t at = 0; at < now->size(); at += kRecordSize) inLog.insert(std::string_view(*now).substr(at, kRecordSize));
  std::string missing;
  for (std::size_t at = 0; at < left->size(); at += kRecordSize) {
    std::string_view record = std::string_view(*left).substr(at, kRecordSize);
    if (record.find_first_not_of('\0') != std::string_view::npos && !inLog.contains(record)) missing.append(record);
  }
  if (!missing.empty()) {
    File file = platform.OpenForAppendingOrEnd(log.Name);
    if (!file.IsOpen() || !platform.WriteOrEnd(file, missing) || !platform.FlushOrEnd(file) || !platform.CloseOrEnd(file)) return;
  }
  platform.DeleteOrEnd(newLog);
}

}  // namespace

CallerLogLock LockCallerLog(Platform& platform, const Location& log) {
  CallerLogLock lock;
  InFolder in(platform, log);
  const std::uint32_t group = log.Found ? log.Found->Group : log.FolderStatus.Group;
  bool created = false;
  lock.Held = platform.OpenLockFile(kLockName, group, created);
  if (!lock.Held.IsOpen()) {
    int error = errno;
    const bool missing = !platform.LinkStatus(kLockName);
    if (error == EINVAL) {
      EndUnlocked(platform, lock.Held, kLockName, "is not the empty lock file KORVEN makes (a link, a pipe, or a file with content or other names)");
    }
    if (!missing || !FolderRefusesFile(error)) {
      EndUnlocked(platform, lock.Held, kLockName, std::string("cannot be opened: ") + std::strerror(error));
    }
    // A folder that refuses the lock file: the runs lock the log itself instead, with a
    // lock that only a process that may write the log can take (a lock of the folder
    // could be held by anyone who may read it). Once the lock file exists, the runs lock
    // that; the run that makes it waits for this one.
    lock.Held = platform.OpenLogToLock(log.Name);
    if (!lock.Held.IsOpen()) {
      int refused = errno;
      EndUnlocked(platform, lock.Held, kLockName,
                  "the folder refuses the lock file, and the log cannot be locked in its place: " +
                      std::string(refused == ENOTSUP ? "this system has no lock that only the log's writers can take"
                                                     : std::strerror(refused)));
    }
    TakeLock(platform, lock.Held, true);
    if (platform.LinkStatus(kLockName)) {
      platform.CloseOrEnd(lock.Held);
      return LockCallerLog(platform, log);
    }
    lock.OnTheLog = true;
  } else {
    TakeLock(platform, lock.Held);
    // A run that locks the log itself may have looked before this file was made: it is
    // waited for. Any run after it finds this file once it has the log's lock, and turns
    // to it; so the log's lock is let go of at once (held, it would keep the write lease
    // of a rewrite in place from being granted). Where the log cannot be locked so
    // (Windows), no run locks it.
    if (created) {
      File onTheLog = platform.OpenLogToLock(log.Name);
      if (onTheLog.IsOpen()) {
        if (platform.LockForWriters(onTheLog, platform.Waits().Lock) == LockResult::TimedOut) EndHeldUp(platform, onTheLog);
        platform.CloseOrEnd(onTheLog);
      }
    }
  }

  // Only a run that holds the lock is writing such a file now, and that run is this one.
  if (std::optional<std::vector<std::string>> names = platform.ListDirectory(".")) {
    auto leftByWriters = [&](const std::string& name) { return LeftByTheLogsWriters(platform, name, log); };
    for (const std::string& name : *names) {
      if (IsJournalName(name) && leftByWriters(name)) {
        FinishRewriteInPlace(platform, log.Name, name, lock.OnTheLog ? &lock.Held : nullptr);
      }
    }
    for (const std::string& name : *names) {
      if (IsKeeperName(name) && leftByWriters(name)) RecoverKeptLog(platform, log, name);
    }
    for (const std::string& name : *names) {
      if (IsNewLogName(name) && leftByWriters(name)) RecoverNewLog(platform, log, name);
    }
    for (const std::string& name : *names) {
      if (IsTemporaryName(name)) platform.RemoveQuietly(name);
    }
  }
  return lock;
}

}  // namespace korven
