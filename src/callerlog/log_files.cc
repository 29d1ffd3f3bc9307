// SPDX-License-Identifier: MIT
#include "callerlog/log_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "callerlog/caller_record.h"
#include "callerlog/in_place.h"
#include "callerlog/log_tail.h"
#include "callerlog/replace_log.h"
#include "config/board_files.h"
#include "config/new_names.h"
#include "config/user_database.h"

namespace korven {

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string KeeperName(std::uint32_t number) { return NewFileName(number, kNameDigits, "OLD"); }

bool IsKeeperName(std::string_view name) { return IsNewFileName(name, kNameDigits, "OLD"); }

std::string NewLogName(std::uint32_t number) { return NewFileName(number, kNameDigits, "NEW"); }

bool IsNewLogName(std::string_view name) { return IsNewFileName(name, kNameDigits, "NEW"); }

bool IsTemporaryName(std::string_view name) {
  if (IsNewLogName(name)) return true;
  if (IsNewScreenName(name)) return true;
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
void TakeLockOrEnd(Platform& platform, File& held, bool writersOnly = false) {
  switch (platform.Lock(held, platform.Waits().Lock, writersOnly)) {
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

// The whole records of an open file, or nullopt when it cannot be read.
std::optional<std::string> WholeRecords(Platform& platform, File& file) {
  std::optional<std::string> bytes = ReadWhole(platform, file);
  if (bytes) bytes->resize(bytes->size() - bytes->size() % kRecordSize);
  return bytes;
}

// The caller log as the run finds it once it holds the lock, opened on its own (an
// earlier run may have renamed a new log over the one Locate saw).
struct LogNow {
  FileStatus Status;
  File Opened;
};

// Says on the standard error that a file a run may have left stays where it is, and why;
// the run goes on without it.
void LeaveAlone(Platform& platform, std::string_view name, const std::string& reason) {
  platform.ExplainOnErrorOutput(Operation::Open, platform.ShownName(name), reason + "; left as it is, not read into the log");
}

std::string WhyNotOpened(int error) {
  if (error == EINVAL) return "is not a regular file";
  if (error == EAGAIN) return "was replaced by another file after it was looked at";
  return std::string("cannot be opened: ") + std::strerror(error);
}

using Entries = std::vector<std::pair<std::uint32_t, bool>>;

const std::pair<std::uint32_t, bool>* Named(const Entries& entries, std::uint32_t id) {
  for (const auto& entry : entries) {
    if (entry.first == id) return &entry;
  }
  return nullptr;
}

// Whether a group's entry in the log's list lets its members write the log.
bool GroupMayWrite(const FileWriters& log, std::uint32_t group) {
  if (group == log.Group && log.GroupWrites) return true;
  const auto* named = Named(log.Groups, group);
  return named != nullptr && named->second;
}

// Whether the user may write the log, by the order in which the system reads its list:
// the owner, a named user's entry, the groups the user is in, everybody else. A user
// whose groups nobody can tell may write it only through an entry of his own. Root may
// write every file.
bool UserMayWrite(const Platform& platform, const FileWriters& log, std::uint32_t user) {
  if (user == 0 || user == log.Owner) return true;
  if (const auto* named = Named(log.Users, user)) return named->second;
  bool unknown = false;
  auto member = [&](std::uint32_t group) {
    std::optional<bool> in = InGroup(platform, user, group);
    if (!in) unknown = true;
    return in.value_or(false);
  };
  bool inAnyGroup = false;
  if (member(log.Group)) {
    if (log.GroupWrites) return true;
    inAnyGroup = true;
  }
  for (const auto& [group, writes] : log.Groups) {
    if (member(group)) {
      if (writes) return true;
      inAnyGroup = true;
    }
  }
  // Everybody else's right is a group member's only when no group entry matched.
  return log.OthersWrite && !inAnyGroup && !unknown;
}

std::string UserText(std::uint32_t user) { return "user " + std::to_string(user); }
std::string GroupText(std::uint32_t group) { return "group " + std::to_string(group); }

}  // namespace

bool WrittenOnlyByWritersOf(Platform& platform, File& file, File& log, std::string& why) {
  std::optional<FileWriters> left = platform.WritersOf(file);
  std::optional<FileWriters> logs = left ? platform.WritersOf(log) : std::nullopt;
  if (!left || !logs) {
    why = std::string("who may write it cannot be told: ") + std::strerror(errno);
    return false;
  }
  auto refuse = [&](const std::string& who) {
    why = "may be written by " + who + ", who may not write the caller log";
    return false;
  };
  if (!UserMayWrite(platform, *logs, left->Owner)) return refuse(UserText(left->Owner) + " (its owner)");
  for (const auto& [user, writes] : left->Users) {
    if (writes && !UserMayWrite(platform, *logs, user)) return refuse(UserText(user));
  }
  if (left->OthersWrite && !logs->OthersWrite) return refuse("everybody");
  std::vector<std::uint32_t> groups;
  if (left->GroupWrites) groups.push_back(left->Group);
  for (const auto& [group, writes] : left->Groups) {
    if (writes) groups.push_back(group);
  }
  for (std::uint32_t group : groups) {
    if (!GroupMayWrite(*logs, group)) return refuse(GroupText(group));
    // A member whom an entry of the log's own denies the log, and whom no entry of the
    // file's own names, may write the file through this group.
    for (const auto& [user, writes] : logs->Users) {
      if (writes || user == left->Owner || Named(left->Users, user) != nullptr) continue;
      if (InGroup(platform, user, group).value_or(true)) {
        return refuse(GroupText(group) + " (" + UserText(user) + " among them)");
      }
    }
  }
  return true;
}

namespace {

// A file beside the log that a run may have left, opened on its own and trusted with
// the log's calls: a regular file with one name, the same one a look found, that only
// those who may write the log may write (WrittenOnlyByWritersOf). In a
// shared folder anyone who may write there could plant one, and a run would then write
// that user's records into a log he may not write himself. A file that does not pass is
// left where it is, with one line on the standard error: a closed File then.
File TrustedLeftover(Platform& platform, const std::string& name, const FileStatus& look, LogNow& log, Platform::LookedAtUse use) {
  if (!look.IsRegular()) {
    LeaveAlone(platform, name, "is not a regular file");
    return File();
  }
  if (look.Links != 1) {
    LeaveAlone(platform, name, "has other names (hard links)");
    return File();
  }
  File file = platform.OpenLookedAt(name, look, use);
  if (!file.IsOpen()) {
    LeaveAlone(platform, name, WhyNotOpened(errno));
    return File();
  }
  std::string why;
  if (!WrittenOnlyByWritersOf(platform, file, log.Opened, why)) {
    platform.CloseOrEnd(file);
    LeaveAlone(platform, name, why);
    return File();
  }
  return file;
}

// Appends records to the log as the lines do, on a file that is the log the run found;
// with `kept`, also what lines write into that file beyond its first `seen` bytes until
// they let go of it (CopyLateAppends).
bool AppendToLog(Platform& platform, const Location& where, const LogNow& log, std::string_view records,
                 File* kept = nullptr, std::uint64_t seen = 0) {
  File file = platform.OpenLookedAt(where.Name, log.Status, Platform::LookedAtUse::Append);
  if (!file.IsOpen()) {
    platform.ReportFailureOrEnd(Operation::Open, platform.ShownName(where.Name), errno);
    return false;
  }
  return (records.empty() || platform.WriteOrEnd(file, records)) &&
         (kept == nullptr || CopyLateAppends(platform, *kept, file, seen, platform.Now())) && platform.FlushOrEnd(file) &&
         platform.CloseOrEnd(file);
}

// Takes records the log lacks into it. Where a line appends by a seek to the end and a
// write (a board's C runtime on Windows), a record the run appended could be written
// over by a line that sought the end before: there the log is replaced instead by a new
// one that holds the log's calls and these, as a prune replaces it (ReplaceWhileUnheld);
// a log with other names, which a new file would split from them, is appended to. The
// log is looked at again afterwards, for the leftovers judged after this one.
bool TakeIntoLog(Platform& platform, const Location& where, LogNow& log, std::string_view records) {
  if (platform.RenameReplacesOpenFile() || log.Status.Links > 1) return AppendToLog(platform, where, log, records);
  std::optional<Tail> now = RecordsBeyond(platform, log.Opened, 0);
  if (!now) return false;
  const std::string content = WithoutEmptyRecords(now->Records) + std::string(records);
  const UnheldReplace result = ReplaceWhileUnheld(platform, where.Name, content, now->Records.size(), log.Opened, log.Status);
  if (log.Opened.IsOpen()) platform.CloseOrEnd(log.Opened);
  if (std::optional<FileStatus> again = platform.LinkStatus(where.Name); again && again->IsRegular()) {
    log.Status = *again;
    log.Opened = platform.OpenLookedAt(where.Name, *again, Platform::LookedAtUse::Read);
  }
  return result == UnheldReplace::Replaced || result == UnheldReplace::LateCallsKept;
}

// An earlier run renamed its new log over the old one and did not live to make the
// records that lines still appended to the old one safe in the new one: they are the
// kept file's records after the last one that the log holds. They are appended to the
// log and made durable before the kept name goes; the name goes only then.
bool RecoverKeptLog(Platform& platform, const Location& where, LogNow& log, const std::string& keeper, File& kept) {
  std::optional<std::string> old = WholeRecords(platform, kept);
  std::optional<Tail> now = RecordsBeyond(platform, log.Opened, 0);
  if (!old) {
    LeaveAlone(platform, keeper, std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  if (!now) return false;  // looked at again by the next run
  const std::unordered_set<std::string_view> inLog = RecordSet(now->Records);
  std::size_t missingFrom = old->size();
  while (missingFrom > 0 && !inLog.contains(std::string_view(*old).substr(missingFrom - kRecordSize, kRecordSize))) {
    missingFrom -= kRecordSize;
  }
  const std::string_view missing = std::string_view(*old).substr(missingFrom);
  if (platform.RenameReplacesOpenFile()) {
    // A line that opened the log before that run's rename may still hold this file and
    // write to it: it is waited for as that run would have waited, and what it writes
    // goes along. Removed at once, the name would leave those calls in a file no name
    // leads to.
    if (!AppendToLog(platform, where, log, missing, &kept, old->size())) return false;
  } else if (!missing.empty() && !TakeIntoLog(platform, where, log, missing)) {
    return false;
  }
  platform.CloseOrEnd(kept);
  return platform.DeleteOrEnd(keeper) && platform.FlushDirectoryOrEnd(".", platform.ShownName("."));
}

// A new log that a run left: before its rename, all it holds is in the log; should a
// power cut have undone the rename, it also holds the calls that lines appended to it by
// the log's name since. Those are appended to the log and made durable before it goes.
bool RecoverNewLog(Platform& platform, const Location& where, LogNow& log, const std::string& newLog, File& left) {
  std::optional<std::string> records = WholeRecords(platform, left);
  std::optional<Tail> now = RecordsBeyond(platform, log.Opened, 0);
  if (!records) {
    LeaveAlone(platform, newLog, std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  if (!now) return false;  // looked at again by the next run
  const std::unordered_set<std::string_view> inLog = RecordSet(now->Records);
  const std::string missing = WithoutEmptyRecords(*records, &inLog);
  if (!missing.empty() && !TakeIntoLog(platform, where, log, missing)) return false;
  platform.CloseOrEnd(left);
  return platform.DeleteOrEnd(newLog);
}

// Takes from what earlier runs left beside the log (among the folder's names) what the
// log lacks, and removes only what it took it from; what it could not look at, open,
// trust or read stays for the sysop or the next run.
void RecoverAmongOrEnd(Platform& platform, const Location& where, const std::vector<std::string>& names, File* locked) {
  std::unordered_set<std::string> kept;
  auto lookAt = [&](const std::string& name) -> std::optional<FileStatus> {
    std::optional<FileStatus> look = platform.LinkStatus(name);
    if (!look) {
      if (errno != ENOENT) LeaveAlone(platform, name, std::string("cannot be looked at: ") + std::strerror(errno));
      kept.insert(name);
    }
    return look;
  };
  auto leftovers = [&](bool (*is)(std::string_view)) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
      if (is(name)) found.push_back(name);
    }
    return found;
  };
  const std::vector<std::string> journals = leftovers(IsJournalName);
  const std::vector<std::string> keepers = leftovers(IsKeeperName);
  const std::vector<std::string> newLogs = leftovers(IsNewLogName);
  if (!journals.empty() || !keepers.empty() || !newLogs.empty()) {
    // The log as it is now, on its own descriptor: what the leftovers are judged by.
    std::optional<LogNow> log;
    std::optional<FileStatus> status = platform.LinkStatus(where.Name);
    if (status && status->IsRegular()) {
      File opened = platform.OpenLookedAt(where.Name, *status, Platform::LookedAtUse::Read);
      if (opened.IsOpen()) log = LogNow{*status, std::move(opened)};
    }
    for (const std::string& name : journals) {
      std::optional<FileStatus> look = log ? lookAt(name) : std::nullopt;
      if (!look) continue;
      File journal = TrustedLeftover(platform, name, *look, *log, Platform::LookedAtUse::Update);
      // The run's own look at the log would keep the write lease from being granted.
      platform.CloseOrEnd(log->Opened);
      JournalFinish finish = journal.IsOpen() ? FinishRewriteInPlaceOrEnd(platform, where.Name, log->Status, journal, locked) : JournalFinish::Failed;
      if (finish == JournalFinish::Unreadable) LeaveAlone(platform, name, std::string("cannot be read: ") + std::strerror(errno));
      if (finish == JournalFinish::UnknownForm) LeaveAlone(platform, name, "is a journal of a version this KORVEN does not know (a later KORVEN's)");
      if (finish == JournalFinish::Done || finish == JournalFinish::NeverUsed) {
        platform.DeleteOwnOrEnd(name);
      }
      // The log may be another file now: the rest is judged by what it is.
      std::optional<FileStatus> again = platform.LinkStatus(where.Name);
      log.reset();
      if (again && again->IsRegular()) {
        File opened = platform.OpenLookedAt(where.Name, *again, Platform::LookedAtUse::Read);
        if (opened.IsOpen()) log = LogNow{*again, std::move(opened)};
      }
    }
    // A second name of the log itself that a run left (a kept one, or a new log's, where
    // the run ended before its step or a line held the log as it went) holds nothing the
    // log lacks, and goes before anything is taken in: left, it counts as another name of
    // the log, and the calls would be appended to the live log (TakeIntoLog) instead of
    // going in with a new one. Where such a name goes only while nobody holds the log, the
    // run's own look is closed first and taken again afterwards; where a line holds it so
    // that the name stays, and a record appended could be written over (Windows), what
    // would be taken in waits for the next run.
    bool ownNameStays = false;
    for (const auto* list : {&keepers, &newLogs}) {
      for (const std::string& name : *list) {
        if (!log) break;
        std::optional<FileStatus> look = platform.LinkStatus(name);
        if (!look || !look->SameFileAs(log->Status)) continue;
        platform.CloseOrEnd(log->Opened);
        // A new log's name went quietly as a stale file before; a kept one is reported.
        const bool replacesHeld = platform.RenameReplacesOpenFile();
        const bool gone = replacesHeld && list == &keepers ? platform.DeleteOrEnd(name) : platform.TryRemove(name);
        if (gone && list == &keepers) platform.FlushDirectoryOrEnd(".", platform.ShownName("."));
        ownNameStays = ownNameStays || (!gone && !replacesHeld);
        std::optional<FileStatus> again = platform.LinkStatus(where.Name);
        log.reset();
        if (again && again->IsRegular()) {
          File opened = platform.OpenLookedAt(where.Name, *again, Platform::LookedAtUse::Read);
          if (opened.IsOpen()) log = LogNow{*again, std::move(opened)};
        }
      }
    }
    if (ownNameStays) {
      for (const auto* list : {&keepers, &newLogs}) {
        for (const std::string& name : *list) {
          kept.insert(name);
          if (std::optional<FileStatus> look = platform.LinkStatus(name); look && log && !look->SameFileAs(log->Status)) {
            LeaveAlone(platform, name, "waits for a run at a moment when no line holds the log");
          }
        }
      }
    }
    for (const std::string& name : ownNameStays ? std::vector<std::string>() : keepers) {
      std::optional<FileStatus> look = log ? lookAt(name) : std::nullopt;
      if (!look) {
        kept.insert(name);
        continue;
      }
      // Still the log itself, where its removal above failed: nothing is missing.
      if (look->SameFileAs(log->Status)) continue;
      File file = TrustedLeftover(platform, name, *look, *log, Platform::LookedAtUse::Read);
      if (file.IsOpen()) RecoverKeptLog(platform, where, *log, name, file);
    }
    for (const std::string& name : ownNameStays ? std::vector<std::string>() : newLogs) {
      std::optional<FileStatus> look = log ? lookAt(name) : std::nullopt;
      if (!look) {
        kept.insert(name);
        continue;
      }
      // Another name of the log itself holds nothing the log lacks: it goes as a stale file.
      if (look->SameFileAs(log->Status)) continue;
      File file = TrustedLeftover(platform, name, *look, *log, Platform::LookedAtUse::Read);
      if (!file.IsOpen() || !RecoverNewLog(platform, where, *log, name, file)) kept.insert(name);
    }
    if (!log) {
      // Without the log nothing can be judged or recovered: all of it stays, for the
      // run that finds the log (this one goes no further without it).
      for (const auto* list : {&journals, &keepers, &newLogs}) {
        for (const std::string& name : *list) kept.insert(name);
      }
    }
  }
  for (const std::string& name : names) {
    if (kept.contains(name)) continue;
    // A new screen only if it is a killed run's of this user (the display files may be here).
    if (IsNewScreenName(name)) {
      (void)platform.RemoveOwnLeftover(name);
    } else if (IsTemporaryName(name)) {
      platform.RemoveQuietly(name);
    }
  }
}

}  // namespace

CallerLogLock LockCallerLogOrEnd(Platform& platform, const Location& log) {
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
    if (!missing || !FolderRefusesNewFile(error)) {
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
    TakeLockOrEnd(platform, lock.Held, true);
    if (platform.LinkStatus(kLockName)) {
      platform.CloseOrEnd(lock.Held);
      return LockCallerLogOrEnd(platform, log);
    }
    lock.OnTheLog = true;
  } else {
    TakeLockOrEnd(platform, lock.Held);
    // A run that locks the log itself may have looked before this file was made: it is
    // waited for. Any run after it finds this file once it has the log's lock, and turns
    // to it; so the log's lock is let go of at once (held, it would keep the write lease
    // of a rewrite in place from being granted). Where the log cannot be locked so
    // (Windows), no run locks it.
    if (created) {
      File onTheLog = platform.OpenLogToLock(log.Name);
      if (onTheLog.IsOpen()) {
        if (platform.Lock(onTheLog, platform.Waits().Lock, true) == LockResult::TimedOut) EndHeldUp(platform, onTheLog);
        platform.CloseOrEnd(onTheLog);
      }
    }
  }
  return lock;
}

namespace {

// The calls of a file a run may have left beside the logs, read without following a link
// and without waiting; nullopt where it cannot be looked at or read (the log it goes to
// tells why, by its own rules).
std::optional<std::vector<std::string>> LeftCalls(Platform& platform, const std::string& name) {
  std::optional<FileStatus> look = platform.LinkStatus(name);
  if (!look || !look->IsRegular()) return std::nullopt;
  File file = platform.OpenLookedAt(name, *look, Platform::LookedAtUse::Read);
  if (!file.IsOpen()) return std::nullopt;
  std::optional<std::string> bytes = ReadWhole(platform, file);
  platform.CloseOrEnd(file);
  if (!bytes) return std::nullopt;
  std::vector<std::string> calls;
  if (IsJournalName(name)) {
    for (std::string_view piece : JournalRecords(*bytes)) calls.emplace_back(piece);
  } else {
    bytes->resize(bytes->size() - bytes->size() % kRecordSize);
    calls.push_back(std::move(*bytes));
  }
  return calls;
}

// The calls each log holds now, each log's file read on its own; none for a log that
// cannot be read (nothing is taken into it then).
std::vector<std::string> CallsOfLogs(Platform& platform, std::span<const Location* const> logs) {
  std::vector<std::string> calls;
  for (const Location* log : logs) {
    std::optional<FileStatus> look = platform.LinkStatus(log->Name);
    std::optional<std::string> bytes;
    if (look && look->IsRegular()) {
      File file = platform.OpenLookedAt(log->Name, *look, Platform::LookedAtUse::Read);
      if (file.IsOpen()) {
        bytes = ReadWhole(platform, file);
        platform.CloseOrEnd(file);
      }
    }
    if (bytes) bytes->resize(bytes->size() - bytes->size() % kRecordSize);
    calls.push_back(bytes.value_or(std::string()));
  }
  return calls;
}

}  // namespace

void RecoverLeftoversOrEnd(Platform& platform, std::span<const Location* const> logs, CallerLogLock& lock) {
  if (logs.empty()) return;
  InFolder in(platform, *logs.front());
  std::optional<std::vector<std::string>> names = platform.ListDirectory(".");
  if (!names) return;
  // Each log's share of the folder's names; the first log's sweep takes the rest (the
  // new screens and stale files of dead runs, which are no log's).
  std::vector<std::vector<std::string>> shares(logs.size());
  std::optional<std::vector<std::string>> logCalls;
  std::vector<std::unordered_set<std::string_view>> inLog;
  for (const std::string& name : *names) {
    if (!IsJournalName(name) && !IsKeeperName(name) && !IsNewLogName(name)) {
      shares.front().push_back(name);
      continue;
    }
    std::optional<std::vector<std::string>> calls = LeftCalls(platform, name);
    if (!calls) {
      shares.front().push_back(name);
      continue;
    }
    if (!logCalls) {
      logCalls = CallsOfLogs(platform, logs);
      for (const std::string& held : *logCalls) inLog.push_back(RecordSet(held));
    }
    std::optional<std::size_t> owner;
    bool holdsCalls = false;
    for (const std::string& piece : *calls) {
      for (std::size_t at = 0; !owner && at + kRecordSize <= piece.size(); at += kRecordSize) {
        const std::string_view record = std::string_view(piece).substr(at, kRecordSize);
        if (IsEmptyRecord(record)) continue;
        holdsCalls = true;
        for (std::size_t which = 0; which < logs.size() && !owner; ++which) {
          if (inLog[which].contains(record)) owner = which;
        }
      }
    }
    if (owner) {
      shares[*owner].push_back(name);
    } else if (!holdsCalls) {
      shares.front().push_back(name);
    } else {
      LeaveAlone(platform, name, "holds calls that no line's log holds");
    }
  }
  for (std::size_t which = 0; which < logs.size(); ++which) {
    if (shares[which].empty()) continue;
    InFolder at(platform, *logs[which]);
    RecoverAmongOrEnd(platform, *logs[which], shares[which], which == 0 && lock.OnTheLog ? &lock.Held : nullptr);
  }
}

void RecoverLeftoversOrEnd(Platform& platform, const Location& log, CallerLogLock& lock) {
  InFolder in(platform, log);
  // Only a run that holds the lock is writing such a file now, and that run is this one.
  if (std::optional<std::vector<std::string>> names = platform.ListDirectory(".")) {
    RecoverAmongOrEnd(platform, log, *names, lock.OnTheLog ? &lock.Held : nullptr);
  }
}

}  // namespace korven
