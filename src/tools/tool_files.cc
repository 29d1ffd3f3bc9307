// SPDX-License-Identifier: MIT
// The tools' files (tool_files.h) through the C++ library: streams and std::filesystem.
// The platform gives what the library lacks (tool_system.h): a name as the system takes
// it, a file made only where no name is, and the terminal question.
#include "tools/tool_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/tool_system.h"

namespace korven {

namespace {

// A display file is read in pieces of this size.
constexpr std::size_t kReadPiece = 64u << 10;

// errno for a failure the library gave as an error code; EIO where it names no errno.
void SetErrno(const std::error_code& error) {
  const std::error_condition condition = error.default_error_condition();
  errno = condition.category() == std::generic_category() ? condition.value() : EIO;
}

// A stream that failed without a reason from the system gets one.
void KeepOrSetErrno() {
  if (errno == 0) errno = EIO;
}

template <typename Reader>
WholeFileRead ReadAll(Reader&& next, std::size_t limit, std::string& bytes) {
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    std::size_t count = 0;
    if (!next(buffer, count)) return WholeFileRead::Failed;
    if (count == 0) return WholeFileRead::Read;
    bytes.append(buffer.data(), count);
    if (bytes.size() > limit) return WholeFileRead::TooLarge;
  }
}

bool WriteAll(std::FILE* stream, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0) return true;
  KeepOrSetErrno();
  std::clearerr(stream);
  return false;
}

}  // namespace

WholeFileRead ReadWholeFile(const char* path, std::size_t limit, std::string& bytes) {
  errno = 0;
  // A folder opens as a stream on some C++ libraries (libc++) and then reads as an empty
  // file: it is no file to read.
  std::error_code looked;
  if (std::filesystem::is_directory(SystemPathOf(path), looked)) {
    errno = EISDIR;
    return WholeFileRead::Failed;
  }
  std::ifstream file(SystemPathOf(path), std::ios::binary);
  if (!file.is_open()) {
    KeepOrSetErrno();
    return WholeFileRead::Failed;
  }
  return ReadAll(
      [&file](std::vector<char>& buffer, std::size_t& count) {
        errno = 0;
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        count = static_cast<std::size_t>(file.gcount());
        if (file.bad() || (file.fail() && !file.eof())) {
          KeepOrSetErrno();
          return false;
        }
        return true;
      },
      limit, bytes);
}

WholeFileRead ReadWholeStandardInput(std::size_t limit, std::string& bytes) {
  return ReadAll(
      [](std::vector<char>& buffer, std::size_t& count) {
        errno = 0;
        count = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (std::ferror(stdin) == 0) return true;
        KeepOrSetErrno();
        return false;
      },
      limit, bytes);
}

bool WriteToStandardOutput(std::string_view text) { return WriteAll(stdout, text); }

bool WriteToStandardError(std::string_view text) { return WriteAll(stderr, text); }

bool EnvironmentHolds(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool MakeFolders(std::string_view path, std::string& failed) {
  // Each folder on the way, from the first one below the root (a drive, a share);
  // runs of separators count as one.
  std::size_t end = SystemPathOf(path).root_path().native().size();
  while (end < path.size() && IsPathSeparator(path[end])) ++end;
  while (end < path.size()) {
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string folder(path.substr(0, end));
    std::error_code error;
    if (!std::filesystem::create_directory(SystemPathOf(folder), error) && error) {
      std::error_code look;
      if (!std::filesystem::is_directory(SystemPathOf(folder), look)) {
        failed = folder;
        if (std::filesystem::exists(std::filesystem::symlink_status(SystemPathOf(folder), look))) {
          errno = ENOTDIR;
        } else {
          SetErrno(error);
        }
        return false;
      }
    }
    while (end < path.size() && IsPathSeparator(path[end])) ++end;
  }
  return true;
}

bool NameTaken(const char* path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(SystemPathOf(path), error));
}

bool WriteWholeFile(const char* path, std::string_view bytes, bool replacing) {
  if (!replacing) return WriteNewFile(path, bytes);
  errno = 0;
  std::ofstream file(SystemPathOf(path), std::ios::binary | std::ios::trunc);
  if (file.is_open()) {
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file.fail()) return true;
  }
  KeepOrSetErrno();
  return false;
}

}  // namespace korven
