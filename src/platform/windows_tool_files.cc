// SPDX-License-Identifier: MIT
// The raw calls of the tools' files on Windows (system.h).
#include <cerrno>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows_system.h"

namespace korven::system {

int OpenWholeFile(const char* path, WholeFileOpen how) {
  const bool forWriting = how != WholeFileOpen::Read;
  const DWORD disposition = how == WholeFileOpen::Read ? OPEN_EXISTING
                            : how == WholeFileOpen::Replace ? CREATE_ALWAYS
                                                            : CREATE_NEW;
  return windows::DescriptorOf(windows::OpenShared(windows::SystemPath(kWorkingDirectory, path),
                                                  forWriting ? GENERIC_WRITE : GENERIC_READ, disposition));
}

bool NameTaken(const char* path) {
  return ::GetFileAttributesW(windows::SystemPath(kWorkingDirectory, path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// After a drive (C: or C:\ followed by a name), after a share (\\server\share), or
// after the separators of a path from the drive's root.
std::size_t FirstFolder(std::string_view path) {
  std::size_t start = 0;
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    // The server and the share are no folders to make.
    start = 2;
    for (int part = 0; part < 2 && start < path.size(); ++part) {
      while (start < path.size() && !IsPathSeparator(path[start])) ++start;
      while (start < path.size() && IsPathSeparator(path[start])) ++start;
    }
    return start;
  }
  if (path.size() >= 2 && path[1] == ':') start = 2;
  while (start < path.size() && IsPathSeparator(path[start])) ++start;
  return start;
}

bool MakeFolder(const std::string& path) {
  const std::wstring name = windows::SystemPath(kWorkingDirectory, path);
  if (::CreateDirectoryW(name.c_str(), nullptr) != 0) return true;
  DWORD error = ::GetLastError();
  DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  errno = error == ERROR_ALREADY_EXISTS ? ENOTDIR : windows::ErrnoOf(error);
  return false;
}

}  // namespace korven::system
