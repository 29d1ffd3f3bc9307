// SPDX-License-Identifier: MIT
// Pruning: the caller log keeps its 22 newest records and, further back, the records
// of the last seven days plus the first older one.
//
// The rewrite never leaves the log shorter than that. The surviving records go to a
// new file beside the log, which gets the log's owner, group, mode and attributes, is
// flushed to the disk and renamed over it; records that other lines append meanwhile,
// also into the old file after the rename, are copied along. Where the log cannot be
// replaced so, it is rewritten in its own file. The board's appends are never held up
// for more than the moment of a cut, and never fail; on Windows, where the old log is
// closed and kept under a second name for the rename, a line's open meets a sharing
// violation if it comes at the very moment of the second name or of the rename.
#pragma once

#include <cstdint>
#include <string_view>

#include "callerlog/caller_log.h"
#include "platform/platform.h"

namespace korven {

// The index of the first record that survives pruning.
std::uint16_t KeepFrom(const CallerLog& log, std::uint16_t todayNumber);

// Rewrites the log at path ("" writes the surviving records to the standard output).
void PruneCallerLog(Platform& platform, const CallerLog& log, std::uint16_t todayNumber, std::string_view path);

}  // namespace korven
