// SPDX-License-Identifier: MIT
// The little the sysop's tools need of their files: a whole file or the standard input
// read into memory, a whole file written from it, a folder made, and text written to the
// standard output and error. The tools report their own failures, so these calls never
// end a run and are no operations of one; a failure leaves errno set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korven {

enum class WholeFileRead { Read, Failed, TooLarge };

// Appends the whole file to bytes; TooLarge as soon as more than `limit` bytes are in.
WholeFileRead ReadWholeFile(const char* path, std::size_t limit, std::string& bytes);
// The same for all of the standard input, up to its end.
WholeFileRead ReadWholeStandardInput(std::size_t limit, std::string& bytes);

// Writes all of the text to the standard output.
bool WriteToStandardOutput(std::string_view text);
// Writes all of the text to the standard error.
bool WriteToStandardError(std::string_view text);
// Whether the environment variable is set to something other than nothing.
bool EnvironmentHolds(const char* name);

// Creates the folder and each missing folder on its way, as `mkdir -p` does; a folder
// that is already there is fine. On a failure, `failed` names the folder that could not
// be made (or is no folder).
bool MakeFolders(std::string_view path, std::string& failed);

// Whether anything has the name: a file, a folder, a link (not followed).
bool NameTaken(const char* path);

// Creates the file, or with replacing empties an existing one, and writes all of the
// bytes to it. Without replacing, a name that is there already (a file, a link, even
// one to nowhere) fails with EEXIST and is left as it is.
bool WriteWholeFile(const char* path, std::string_view bytes, bool replacing = true);

}  // namespace korven
