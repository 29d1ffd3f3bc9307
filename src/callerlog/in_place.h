// SPDX-License-Identifier: MIT
// Rewriting the caller log in its own file, for a log that cannot be replaced by a new
// one: the folder refuses a new file, the log has other names, the new file could not
// be made the board's, or the system refuses the lines' opens while a run holds the log
// for a rename (Windows).
//
// The survivors go over the front of the log, the records that lines append meanwhile
// behind them, and the log is cut to their length right after a look that found nothing
// new. Where the folder takes a new file, a journal beside the log (KRVnnnnn.JNL) holds
// first what the log held, then each batch of records moved, each flushed to the disk
// before the log's bytes that it stands for are overwritten: a run that dies, fails or
// loses power at any step leaves it, and the next run puts the log together from it and
// finishes the rewrite. A record that a line is half-way through writing is never cut.
#pragma once

#include <string>
#include <string_view>

#include "callerlog/caller_log.h"
#include "platform/platform.h"

namespace korven {

// The journal of a rewrite in place: "KRV" and five digits, ".JNL".
std::string JournalName(std::uint32_t number);
bool IsJournalName(std::string_view name);

// Rewrites the log at path (in the folder the run works in) to the surviving records
// (a suffix of the loaded log's calls) and every record lines appended since it was
// loaded. A log that another program replaced or shortened meanwhile is left alone.
// Works through log.Locked where the run's lock holds the log open.
void RewriteInPlace(Platform& platform, const std::string& path, const CallerLog& log, std::string_view surviving);

// Finishes the rewrite that an earlier run left with its journal, on the log named
// logName in the folder the run works in, and removes the journal. A journal the
// rewrite never used (it was not whole on the disk yet) just goes; one that cannot be
// read ends the run with error 5 and stays for a run that can.
// A rewrite that cannot be finished in this run (no write lease) ends it with error 5,
// the log and the journal left as they are. With `locked`, the log's descriptor that
// holds the run's lock, it works through that.
void FinishRewriteInPlace(Platform& platform, std::string_view logName, const std::string& journal,
                          File* locked = nullptr);

}  // namespace korven
