// SPDX-License-Identifier: MIT
// The tools' files on Windows (tool_files.h).
#include "platform/tool_files.h"

#include <cerrno>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_system.h"

namespace korven {

namespace {
// A display file is read in pieces of this size.
constexpr DWORD kReadPiece = 64u << 10;
}  // namespace

WholeFileRead ReadWholeFile(const char* path, std::size_t limit, std::string& bytes) {
  HANDLE handle = windows::OpenShared(windows::SystemPath(kWorkingDirectory, path), GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    windows::Failed();
    return WholeFileRead::Failed;
  }
  std::vector<char> buffer(kReadPiece);
  WholeFileRead result = WholeFileRead::Read;
  for (;;) {
    DWORD count = 0;
    if (::ReadFile(handle, buffer.data(), kReadPiece, &count, nullptr) == 0) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      windows::Failed();
      result = WholeFileRead::Failed;
      break;
    }
    if (count == 0) break;
    bytes.append(buffer.data(), count);
    if (bytes.size() > limit) {
      result = WholeFileRead::TooLarge;
      break;
    }
  }
  int saved = errno;
  ::CloseHandle(handle);
  errno = saved;
  return result;
}

bool WriteToStandardOutput(std::string_view text) {
  HANDLE output = windows::HandleOf(1);
  while (!text.empty()) {
    DWORD written = 0;
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (::WriteFile(output, text.data(), piece, &written, nullptr) == 0) return windows::Failed();
    if (written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace korven
