// SPDX-License-Identifier: MIT
// Pruning: the caller log keeps its 22 newest records and, further back, the records
// of the last seven days plus the first older one.
// The rewrite never leaves the log shorter than that, and keeps every record that lines
// append while it runs (see replace_log.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "callerlog/caller_log.h"
#include "platform/platform.h"

namespace korven {

// The index of the first record that survives pruning.
std::uint16_t KeepFrom(const CallerLog& log, std::uint16_t todayNumber);

// Rewrites the log at path without the records before keepFrom (KeepFrom); "" writes
// the surviving records to the standard output.
void PruneCallerLog(Platform& platform, const CallerLog& log, std::uint16_t keepFrom, std::string_view path);

}  // namespace korven
