// SPDX-License-Identifier: MIT
// The little the sysop's tools need of the system: a whole file read into memory and
// text written to the standard output. The tools report their own failures, so these
// calls never end a run and are no operations of one; a failure leaves errno set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korven {

enum class WholeFileRead { Read, Failed, TooLarge };

// Appends the whole file to bytes; TooLarge as soon as more than `limit` bytes are in.
WholeFileRead ReadWholeFile(const char* path, std::size_t limit, std::string& bytes);

// Writes all of the text to the standard output.
bool WriteToStandardOutput(std::string_view text);

}  // namespace korven
