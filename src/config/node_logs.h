// SPDX-License-Identifier: MIT
// Caller logs of one line each. The board can have every line write a log of its own:
// its file_callers setting with "*", "%K" or "%k" in the name's last part gives, for
// line 10, "callers0a.bbs" ("*" and "%K": the line's number as two lower-case hex
// digits, in place of the first of them) or "callers10.bbs" ("%k": in decimal), with
// ".bbs" added where the last part has no dot. A CALLER path of that form names the
// logs of lines 0 to 255; any other path is the board's one log, as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korven {

constexpr int kFirstLine = 0;
constexpr int kLastLine = 255;

// True when the path's last part holds "*", "%k" or "%K": the path names one log a line.
bool NamesNodeLogs(std::string_view path);

// The name of line's log in the pattern's folder: the pattern's last part with its first
// "*", "%K" or "%k" replaced by the line's number, and ".bbs" where it has no dot.
std::string NodeLogName(std::string_view pattern, int line);

// The pattern's folder part, as DirectoryOf gives it, and its last part.
std::string NodeLogFolder(std::string_view pattern);
std::string_view NodeLogPart(std::string_view pattern);

}  // namespace korven
