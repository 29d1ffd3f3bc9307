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

WholeFileRead ReadAll(HANDLE handle, std::size_t limit, std::string& bytes) {
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    DWORD count = 0;
    if (::ReadFile(handle, buffer.data(), kReadPiece, &count, nullptr) == 0) {
      // The writing end of a pipe has closed: the end of the input.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return WholeFileRead::Read;
      windows::Failed();
      return WholeFileRead::Failed;
    }
    if (count == 0) return WholeFileRead::Read;
    bytes.append(buffer.data(), count);
    if (bytes.size() > limit) return WholeFileRead::TooLarge;
  }
}

}  // namespace

WholeFileRead ReadWholeFile(const char* path, std::size_t limit, std::string& bytes) {
  HANDLE handle = windows::OpenShared(windows::SystemPath(kWorkingDirectory, path), GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    windows::Failed();
    return WholeFileRead::Failed;
  }
  WholeFileRead result = ReadAll(handle, limit, bytes);
  int saved = errno;
  ::CloseHandle(handle);
  errno = saved;
  return result;
}

WholeFileRead ReadWholeStandardInput(std::size_t limit, std::string& bytes) {
  HANDLE input = windows::HandleOf(0);
  if (input == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return WholeFileRead::Failed;
  }
  return ReadAll(input, limit, bytes);
}

namespace {

bool WriteAll(HANDLE output, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (::WriteFile(output, text.data(), piece, &written, nullptr) == 0) return windows::Failed();
    if (written == 0) {
      errno = EIO;
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Where the folders below the root begin: after a drive (C: or C:\ followed by a name),
// after a share (\\server\share), or after the separators of a path from the drive's root.
std::size_t FirstFolder(std::string_view path) {
  std::size_t start = 0;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // The server and the share are no folders to make.
    start = 2;
    for (int part = 0; part < 2 && start < path.size(); ++part) {
      while (start < path.size() && !IsSeparator(path[start])) ++start;
      while (start < path.size() && IsSeparator(path[start])) ++start;
    }
    return start;
  }
  if (path.size() >= 2 && path[1] == ':') start = 2;
  while (start < path.size() && IsSeparator(path[start])) ++start;
  return start;
}

// Makes one folder; one that is there already counts as made.
bool MakeFolder(const std::string& path) {
  const std::wstring name = windows::SystemPath(kWorkingDirectory, path);
  if (::CreateDirectoryW(name.c_str(), nullptr) != 0) return true;
  DWORD error = ::GetLastError();
  DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  errno = error == ERROR_ALREADY_EXISTS ? ENOTDIR : windows::ErrnoOf(error);
  return false;
}

}  // namespace

bool WriteToStandardOutput(std::string_view text) { return WriteAll(windows::HandleOf(1), text); }

bool WriteToStandardError(std::string_view text) { return WriteAll(windows::HandleOf(2), text); }

bool MakeFolders(std::string_view path, std::string& failed) {
  for (std::size_t end = FirstFolder(path); end < path.size();) {
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string folder(path.substr(0, end));
    if (!MakeFolder(folder)) {
      failed = folder;
      return false;
    }
    while (end < path.size() && IsSeparator(path[end])) ++end;
  }
  return true;
}

bool WriteWholeFile(const char* path, std::string_view bytes) {
  HANDLE handle = windows::OpenShared(windows::SystemPath(kWorkingDirectory, path), GENERIC_WRITE, CREATE_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return windows::Failed();
  bool ok = WriteAll(handle, bytes);
  int saved = errno;
  if (::CloseHandle(handle) == 0 && ok) return windows::Failed();
  errno = saved;
  return ok;
}

}  // namespace korven
