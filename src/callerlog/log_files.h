// SPDX-License-Identifier: MIT
// The files KORVEN keeps beside the caller log: its lock and the new log it writes
// before the rename, and how a path to the log is followed to the file itself.
//
// Every KORVEN run on a log first takes KORVEN's own lock in the log's directory, so
// that runs from several lines' logoff batches take turns: each one loads the log as
// the one before left it. The board never takes this lock; its appends are never held
// up. The names fit the 8.3 names of DOS, so that both builds share them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korven {

constexpr std::string_view kLockName = "KORVEN.LCK";

// The directory part of a path ("." when there is none), by this system's separators
// and drives (IsPathSeparator, DrivePrefixLength).
std::string DirectoryOf(const std::string& path);

// The file a path names once symbolic links are followed, so that a linked log is
// replaced at its target and the link stays.
std::optional<std::string> ResolveLinks(Platform& platform, std::string path, OnFailure onFailure = OnFailure::ByBuild);

// The name of a new log file: "KRV" and five digits, ".TMP".
std::string TemporaryName(std::uint32_t number);
// True for the name of a new log file that a run may have left: its own names, and
// the ".korven-PID-N.tmp" names of earlier versions.
bool IsTemporaryName(std::string_view name);

// KORVEN's lock on one caller log's directory; released when it goes away (the system
// releases it too when a run dies).
struct CallerLogLock {
  File Held;  // closed when no lock could be had
};

// Takes the lock for the log at path, waiting for another run up to the platform's
// wait; past it the run ends with an error line, before it has touched any file. An
// empty path (the standard streams) needs no lock. With the lock held, the new-log
// files that dead runs left beside the log are removed.
CallerLogLock LockCallerLog(Platform& platform, std::string_view path);

}  // namespace korven
