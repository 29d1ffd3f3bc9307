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
#include <vector>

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

// The calls a journal holds (those of its log when its rewrite began, then each batch
// that reached the disk whole), in pieces; none for a journal whose first part is not
// whole or whose form this KORVEN does not know.
std::vector<std::string_view> JournalRecords(std::string_view bytes);

// How the finish of an earlier run's rewrite ended.
enum class JournalFinish {
  Done,              // the log holds every call of both, once: the journal may go
  NeverUsed,         // not whole on the disk: its run never touched the log, and it may go
  LeftToTheNextRun,  // a line was half-way through a record: the journal stays
  Unreadable,        // it could not be read (errno tells why) and stays
  UnknownForm,       // a version of the journal this KORVEN does not know (a later one's): it stays, the log untouched
  Failed,            // a step failed, reported by the build's rules; the journal stays
};

// Finishes the rewrite that an earlier run left with its journal (open for reading and
// writing, from its start) on the log named logName in the folder the run works in, as
// a look found it (logStatus). Nothing the log holds is lost or overwritten: the log
// becomes every call it holds and every call of the journal, each once, in their order;
// the prune that follows drops what is due. The journal is closed unless it stays open
// after a failure; the caller removes it when it may go. A rewrite that cannot be
// finished in this run (no write lease, or stopped before its cut) ends it with error
// 5, the log and the journal left for the next run. With `locked`, the log's descriptor
// that holds the run's lock, it works through that.
JournalFinish FinishRewriteInPlaceOrEnd(Platform& platform, std::string_view logName, const FileStatus& logStatus, File& journal,
                                   File* locked = nullptr);

}  // namespace korven
