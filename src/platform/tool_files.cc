// SPDX-License-Identifier: MIT
// The tools' files (tool_files.h), the same on every system, over the raw calls of
// system.h; what differs is how a whole file is opened and a folder made.
#include "platform/tool_files.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/system.h"

namespace korven {

namespace {

// A display file is read in pieces of this size.
constexpr std::size_t kReadPiece = 64u << 10;
constexpr int kStandardInput = 0, kStandardOutput = 1, kStandardError = 2;

WholeFileRead ReadAll(int descriptor, std::size_t limit, std::string& bytes) {
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    std::optional<std::size_t> count = system::Read(descriptor, buffer);
    if (!count) return WholeFileRead::Failed;
    if (*count == 0) return WholeFileRead::Read;
    bytes.append(buffer.data(), *count);
    if (bytes.size() > limit) return WholeFileRead::TooLarge;
  }
}

bool WriteAll(int descriptor, std::string_view text) { return system::Write(descriptor, text, false, std::nullopt); }

}  // namespace

WholeFileRead ReadWholeFile(const char* path, std::size_t limit, std::string& bytes) {
  int descriptor = system::OpenWholeFile(path, system::WholeFileOpen::Read);
  if (descriptor < 0) return WholeFileRead::Failed;
  WholeFileRead result = ReadAll(descriptor, limit, bytes);
  int saved = errno;
  (void)system::CloseDescriptor(descriptor);
  errno = saved;
  return result;
}

WholeFileRead ReadWholeStandardInput(std::size_t limit, std::string& bytes) {
  return ReadAll(kStandardInput, limit, bytes);
}

bool WriteToStandardOutput(std::string_view text) { return WriteAll(kStandardOutput, text); }

bool WriteToStandardError(std::string_view text) { return WriteAll(kStandardError, text); }

bool StandardOutputIsTerminal() { return system::IsTerminal(kStandardOutput); }

bool EnvironmentHolds(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool MakeFolders(std::string_view path, std::string& failed) {
  // Each folder on the way, from the first one below the root; runs of separators
  // count as one.
  for (std::size_t end = system::FirstFolder(path); end < path.size();) {
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string folder(path.substr(0, end));
    if (!system::MakeFolder(folder)) {
      failed = folder;
      return false;
    }
    while (end < path.size() && IsPathSeparator(path[end])) ++end;
  }
  return true;
}

bool NameTaken(const char* path) { return system::NameTaken(path); }

bool WriteWholeFile(const char* path, std::string_view bytes, bool replacing) {
  int descriptor =
      system::OpenWholeFile(path, replacing ? system::WholeFileOpen::Replace : system::WholeFileOpen::CreateNew);
  if (descriptor < 0) return false;
  bool ok = WriteAll(descriptor, bytes);
  int saved = errno;
  if (!system::CloseDescriptor(descriptor) && ok) return false;
  errno = saved;
  return ok;
}

}  // namespace korven
