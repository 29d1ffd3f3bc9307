// SPDX-License-Identifier: MIT
// Replacing the caller log by its survivors while the board's lines go on appending.
//
// The surviving records go to a new file beside the log, which gets the log's owner,
// group, mode and attributes, is flushed to the disk and renamed over it; the old log
// keeps a second name until the records that lines append meanwhile, also into the old
// file after the rename, are copied along and flushed. Where the log cannot be replaced
// so (the folder refuses a new file, the log has other names, the new file cannot be
// made the board's), it is rewritten in its own file. On Windows the new log takes the
// log's place only at a moment when no line holds the log open, and a log that cannot
// be replaced so without a call lost is left as it is (ReplaceWhileUnheld). The board's
// appends are never held up for more than the moment of a cut, and never fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "callerlog/caller_log.h"
#include "platform/platform.h"

namespace korven {

// Puts the surviving records (the loaded log's from some record on) in place of the log
// at path, in the folder the run works in, with every record that lines appended since
// the log was loaded behind them. A log that another program replaced or shortened
// meanwhile is left alone.
void ReplaceCallerLog(Platform& platform, std::string_view path, const CallerLog& log, std::string_view surviving);

// Whether the log, as the system tells of it, is rewritten in its own file rather than
// replaced by a new one (see above; a folder that refuses the new file is only found out
// then).
bool RewritesInItsOwnFile(const Platform& platform, const FileStatus& log);

// After a rename over the log at `old` (open for reading): copies to the end of `to` the
// whole calls that lines which opened it before write there beyond its first `copied`
// bytes, until none holds it open for writing (a read lease is granted then, and held at
// least until `settled` for an open still on its way), or, where leases are not to be
// had, until nothing has reached it for a while; within a bound.
bool CopyLateAppends(Platform& platform, File& old, File& to, std::uint64_t& copied,
                     std::chrono::steady_clock::time_point settled);

// How ReplaceWhileUnheld ended.
enum class UnheldReplace {
  Replaced,       // the new log is the log, with every call
  LateCallsKept,  // it is, and calls that reached the file before it wait beside it (one stderr line)
  Uncut,          // the log is as it was, with every call (one stderr line)
  NoNewFile,      // the folder refuses the new log, or it cannot be made the log's: nothing done
  Failed,         // reported (the checked build ends); what is left is the next run's to recover
};

// Windows: puts `content` and the records that reached the log (open as `old`, as
// `status` tells of it) beyond its first `from` bytes in place of the log at logPath, in
// the folder the run works in, and closes `old`. The new log takes the log's name only at
// a moment when no line holds the log open, within a bound; calls that reached the old
// log in the moment before go into a newer log that takes the log's place in turn, never
// into the live log, where a line that had sought its end could write over them.
UnheldReplace ReplaceWhileUnheld(Platform& platform, const std::string& logPath, std::string_view content,
                                 std::uint64_t from, File& old, const FileStatus& status);

}  // namespace korven
