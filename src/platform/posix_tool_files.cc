// SPDX-License-Identifier: MIT
#include "platform/tool_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace korven {

namespace {
// A display file is read in pieces of this size.
constexpr std::size_t kReadPiece = 64u << 10;
}  // namespace

WholeFileRead ReadWholeFile(const char* path, std::size_t limit, std::string& bytes) {
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return WholeFileRead::Failed;
  std::vector<char> buffer(kReadPiece);
  WholeFileRead result = WholeFileRead::Read;
  for (;;) {
    ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      result = WholeFileRead::Failed;
      break;
    }
    if (count == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
    if (bytes.size() > limit) {
      result = WholeFileRead::TooLarge;
      break;
    }
  }
  int saved = errno;
  ::close(descriptor);
  errno = saved;
  return result;
}

bool WriteToStandardOutput(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace korven
