// SPDX-License-Identifier: MIT
// A sample board: a KORVEN.CFG and a caller log of made-up calls relative to a date,
// written with the same record code KORVEN reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace korven {

struct SampleBoardOptions {
  Date Today;
  int Days = 10;            // calls from this many days back up to the early morning of Today
  int Lines = 4;            // the board's lines (tasks)
  std::size_t Records = 0;  // exactly this many calls, spread evenly; 0 for a natural day
  unsigned Seed = 1;
};

// The caller log: calls on every line, busy evenings, calls across midnight, a few
// large downloads and the sysop's own short calls on line 1 a few times a day, in the
// order the board appends them (by log-off time).
std::string SampleCallerLog(const SampleBoardOptions& options);

// The sample board's caller log, named as the board on Linux names it.
constexpr std::string_view kSampleLogName = "callers.bbs";

// The sample board's lines' logs, for a board whose lines write a log each (the board's
// file_callers setting with "*"): CALLER names them by this pattern.
constexpr std::string_view kSampleNodeLogPattern = "callers*";

// The same calls as SampleCallerLog, each in the log of its line: for lines 1 to
// options.Lines, that log's name (callers01.bbs, ...) and its calls in their order.
std::vector<std::pair<std::string, std::string>> SampleNodeLogs(const SampleBoardOptions& options);

// A KORVEN.CFG for the sample board in the current directory, with lower-case names for
// its files; it hides the sysop's calls from the last-callers list. With nodeLogs, its
// CALLER names the lines' logs.
std::string SampleConfig(int lines, bool nodeLogs = false);

}  // namespace korven
