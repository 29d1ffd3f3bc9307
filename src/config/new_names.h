// SPDX-License-Identifier: MIT
// The names of the new files KORVEN makes beside the board's files (new screens, a new
// log, the second name of the old log, the journal of a rewrite in place): "KRV", five
// characters, a dot and three letters that say what the file is, an 8.3 name that both
// builds share. Also how a run comes by such a name, and when a folder takes no new file.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace korven {

constexpr std::string_view kNameDigits = "0123456789";
constexpr std::string_view kNameCharacters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// "KRV", the number's last five places written in the given characters (a digit each
// for a number, the most significant first), ".", the extension.
std::string NewFileName(std::uint32_t number, std::string_view characters, std::string_view extension);
// True for a name NewFileName makes with these characters and this extension.
bool IsNewFileName(std::string_view name, std::string_view characters, std::string_view extension);

// True when the folder refuses a new file (no write access, or a file system mounted
// read-only), so that a file can only be rewritten in its own place.
inline bool FolderRefusesNewFile(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// How many names a run tries before it gives up: past that many taken names, someone
// made names for the run to meet.
constexpr int kNewNameTries = 100;

// Tries names one after another: attempt(n) for the n-th try makes the file (or the
// name) and answers 0, or the system's error number. The tries go on only while the
// name is taken (EEXIST). The answer is 0 once one is made, EEXIST when every name tried
// was taken, or the error that stopped the tries.
template <typename Attempt>
int TryNewNames(Attempt attempt) {
  int error = EEXIST;
  for (int tries = 0; tries < kNewNameTries && error == EEXIST; ++tries) error = attempt(tries);
  return error;
}

}  // namespace korven
