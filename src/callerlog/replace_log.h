// SPDX-License-Identifier: MIT
// Replacing the caller log by its survivors while the board's lines go on appending.
//
// The surviving records go to a new file beside the log, which gets the log's owner,
// group, mode and attributes, is flushed to the disk and renamed over it; the old log
// keeps a second name until the records that lines append meanwhile, also into the old
// file after the rename, are copied along and flushed. Where the log cannot be replaced
// so (the folder refuses a new file, the log has other names, the new file cannot be
// made the board's, or Windows, where the rename would refuse the lines' opens), it is
// rewritten in its own file. The board's appends are never held up for more than the
// moment of a cut, and never fail.
#pragma once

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

}  // namespace korven
