// SPDX-License-Identifier: MIT
// The files KORVEN keeps beside the caller log: its lock and the new log it writes
// before the rename.
//
// Every KORVEN run on a log first takes KORVEN's own lock in the log's directory, so
// that runs from several lines' logoff batches take turns: each one loads the log as
// the one before left it. The board never takes this lock; its appends are never held
// up. The names fit the 8.3 names of DOS, so that both builds share them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korven {

constexpr std::string_view kLockName = "KORVEN.LCK";

// The name of a new log file: "KRV" and five digits, ".NEW". Lines that open the log by
// its name just after the rename append to this file; should a power cut undo the
// rename, the next run takes from it the calls the log lacks.
std::string NewLogName(std::uint32_t number);
bool IsNewLogName(std::string_view name);
// True for the name of a new file that a run may have left: its own names (new display
// files, IsNewScreenName, and new logs), and the ".korven-PID-N.tmp" names of earlier
// versions. The sweep with the lock removes a new display file only where it is a
// killed run's of the acting user (SweepNewScreens).
bool IsTemporaryName(std::string_view name);

// The second name that keeps the old log while the run copies what lines still append to
// it after the rename: "KRV" and five digits, ".OLD". A run that dies, fails or loses
// power before that copy is safe leaves it; the next run copies over what the log lacks.
std::string KeeperName(std::uint32_t number);
bool IsKeeperName(std::string_view name);

// Whether everybody the system lets write the open file (its owner, the users and
// groups its access control list names, its group, everybody else) is somebody whom
// the open log lets write it too; where nobody can tell (a user the user database does
// not know), not. why tells, for a file that does not pass, who may write it.
bool WrittenOnlyByWritersOf(Platform& platform, File& file, File& log, std::string& why);

// KORVEN's lock on one caller log's folder; released when it goes away (the system
// releases it too when a run dies).
struct CallerLogLock {
  File Held;
  File Folder;  // unused: the run that made the lock file lets go of the log's lock at once
  bool OnTheLog = false;  // Held is the log itself (a folder that refuses the lock file)
};

// Takes the lock in the log's folder, waiting for another run up to the platform's
// wait. Every way of not getting it (past the wait, a lock file that is not KORVEN's, a
// system without locks) ends the run with error 5 before it has touched any file.
CallerLogLock LockCallerLogOrEnd(Platform& platform, const Location& log);

// With the lock held, what earlier runs left beside the log is taken from: a journal's
// rewrite in place is finished, and the records that are only under a second name of the
// old log or in a new log are appended to the log; each such file is removed once the
// log holds its calls, and the stale new files of dead runs go. Only files that the log's
// writers may have made are read (each on its own descriptor, never waiting); one that
// fails, or cannot be looked at or read, stays where it is with one line on the standard
// error. A rewrite in place that cannot be finished in this run ends it with error 5
// (FinishRewriteInPlaceOrEnd); otherwise only a failure the build's rules end it on.
void RecoverLeftoversOrEnd(Platform& platform, const Location& log, CallerLogLock& lock);

// The same for the logs of the board's lines (one each, all in one folder, in ascending
// line order; the lock taken on the first). The names of what a run left do not say
// whose it was: each journal, second name of an old log and new log is taken into the
// log that holds one of its calls (two lines' logs share none: every call carries its
// line), a file that holds no call into the first; one whose calls no log holds (of a
// line whose log is gone) stays where it is, with one line on the standard error.
void RecoverLeftoversOrEnd(Platform& platform, std::span<const Location* const> logs, CallerLogLock& lock);

}  // namespace korven
