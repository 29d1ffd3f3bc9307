// SPDX-License-Identifier: MIT
#include "platform/tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace korven {

namespace {
// A display file is read in pieces of this size.
constexpr std::size_t kReadPiece = 64u << 10;

WholeFileRead ReadAll(int descriptor, std::size_t limit, std::string& bytes) {
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return WholeFileRead::Failed;
    if (count == 0) return WholeFileRead::Read;
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
    if (bytes.size() > limit) return WholeFileRead::TooLarge;
  }
}

}  // namespace

WholeFileRead ReadWholeFile(const char* path, std::size_t limit, std::string& bytes) {
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return WholeFileRead::Failed;
  WholeFileRead result = ReadAll(descriptor, limit, bytes);
  int saved = errno;
  ::close(descriptor);
  errno = saved;
  return result;
}

WholeFileRead ReadWholeStandardInput(std::size_t limit, std::string& bytes) {
  return ReadAll(STDIN_FILENO, limit, bytes);
}

namespace {

bool WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes one folder; one that is there already counts as made.
bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  int saved = errno;
  struct stat status {};
  if (saved == EEXIST) {
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
    saved = ENOTDIR;
  }
  errno = saved;
  return false;
}

}  // namespace

bool WriteToStandardOutput(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }

bool WriteToStandardError(std::string_view text) { return WriteAll(STDERR_FILENO, text); }

bool MakeFolders(std::string_view path, std::string& failed) {
  // Each folder on the way, from the first one below the root; runs of slashes count as one.
  for (std::size_t end = path.find_first_not_of('/'); end != std::string_view::npos && end < path.size();) {
    end = path.find('/', end);
    const std::string folder(path.substr(0, end));
    if (!MakeFolder(folder)) {
      failed = folder;
      return false;
    }
    if (end != std::string_view::npos) end = path.find_first_not_of('/', end);
  }
  return true;
}

bool WriteWholeFile(const char* path, std::string_view bytes) {
  int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  bool ok = WriteAll(descriptor, bytes);
  int saved = errno;
  if (::close(descriptor) != 0 && ok) return false;
  errno = saved;
  return ok;
}

}  // namespace korven
