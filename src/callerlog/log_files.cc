// SPDX-License-Identifier: MIT
#include "callerlog/log_files.h"

#include <cerrno>
#include <chrono>

namespace korven {

namespace {

// Symbolic links followed at most: Linux gives up on a path after 40 links (ELOOP), so
// a chain the system would not open is not followed further here either.
constexpr int kLinkLimit = 40;
constexpr std::uint32_t kTemporaryNumbers = 100000;

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::size_t drive = DrivePrefixLength(path);
  std::size_t slash = path.size();
  while (slash > drive && !IsPathSeparator(path[slash - 1])) --slash;
  // A name alone is in the working directory (of its drive: "C:." on Windows).
  if (slash == drive) return path.substr(0, drive) + ".";
  --slash;
  // A name in the root stays in the root ("/", "C:\").
  return slash == drive ? path.substr(0, drive + 1) : path.substr(0, slash);
}

std::optional<std::string> ResolveLinks(Platform& platform, std::string path, OnFailure onFailure) {
  for (int hop = 0; hop < kLinkLimit; ++hop) {
    std::optional<FileStatus> status = platform.LinkStatus(path, onFailure);
    if (!status) return std::nullopt;
    if (!status->IsSymbolicLink()) return path;
    std::optional<std::string> target = platform.ReadLink(path, onFailure);
    if (!target) return std::nullopt;
    if (target->empty() || target->front() == '/' || path.find('/') == std::string::npos) {
      path = *target;
    } else {
      path = DirectoryOf(path) + "/" + *target;
    }
  }
  platform.ReportFailure(Operation::ReadLink, path, ELOOP, onFailure);
  return std::nullopt;
}

std::string TemporaryName(std::uint32_t number) {
  std::string digits = std::to_string(number % kTemporaryNumbers);
  return "KRV" + std::string(5 - digits.size(), '0') + digits + ".TMP";
}

bool IsTemporaryName(std::string_view name) {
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

CallerLogLock LockCallerLog(Platform& platform, std::string_view path) {
  CallerLogLock lock;
  if (path.empty()) return lock;
  // A log that cannot be followed to its file is not loaded either: the run ends there,
  // with its own message.
  std::optional<std::string> logPath = ResolveLinks(platform, platform.FileName(path), OnFailure::Quietly);
  if (!logPath) return lock;
  std::string directory = DirectoryOf(*logPath);

  std::string lockPath = directory + "/" + std::string(kLockName);
  if (lockPath.size() <= platform.Profile().PathLimit) lock.Held = platform.OpenLockFile(lockPath);
  // A directory that refuses the lock file still takes a lock on itself when it can be
  // read; one that allows neither leaves the run unlocked (see README).
  if (!lock.Held.IsOpen()) lock.Held = platform.OpenDirectory(directory);
  if (!lock.Held.IsOpen()) return lock;

  switch (platform.LockExclusive(lock.Held, platform.Waits().Lock)) {
    case LockResult::Locked:
      break;
    case LockResult::Unavailable:
      platform.Close(lock.Held);
      return lock;
    case LockResult::TimedOut: {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform.Waits().Lock).count();
      platform.EndWithError(error_number::kAccessDenied, Operation::Lock, lock.Held.Name(),
                            "another KORVEN run held the caller log for " + std::to_string(seconds) + " s");
    }
  }

  // Only a run that holds the lock is writing such a file now, and that run is this one.
  if (std::optional<std::vector<std::string>> names = platform.ListDirectory(directory)) {
    for (const std::string& name : *names) {
      std::string stale = directory + "/" + name;
      if (IsTemporaryName(name) && stale.size() <= platform.Profile().PathLimit) platform.RemoveQuietly(stale);
    }
  }
  return lock;
}

}  // namespace korven
