// SPDX-License-Identifier: MIT
// The helpers the Windows parts of the platform share (windows_system.h).
#include "platform/windows_system.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/platform.h"

namespace korven::windows {

// The conversion runs twice, once without a buffer to measure and once to fill it. The length is
// passed in, so no terminator is counted; empty text returns early because the system call rejects
// a length of zero.
std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // Characters the code page lacks come out as a default character, without an error.
  int length = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

bool IsAbsolute(std::string_view path) {
  // One leading separator is enough, so "\\server\share" needs no case of its own.
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::wstring SystemPath(int directory, std::string_view path) {
  if (directory == kWorkingDirectory || IsAbsolute(path)) return Widen(path);
  HANDLE handle = HandleOf(directory);
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    // The result is the length without the terminator when the name fits, otherwise the room
    // needed with it. A 300-character folder gets 301 from the first call, grows the buffer to 302
    // and then passes the test below with 300.
    DWORD length = ::GetFinalPathNameByHandleW(handle, folder.data(), static_cast<DWORD>(folder.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Widen(path);
    if (length < folder.size()) {
      folder.resize(length);
      break;
    }
    folder.resize(length + 1);
  }
  // The system answers in its long form ("\\?\C:\..."), which takes no "/" in what
  // follows: the plain form does.
  constexpr std::wstring_view kLongUnc = L"\\\\?\\UNC\\", kLong = L"\\\\?\\";
  // The share prefix is tested first because it also begins with the shorter one:
  // "\\?\UNC\server\share" has to become "\\server\share", not "UNC\server\share".
  if (folder.starts_with(kLongUnc)) {
    folder.replace(0, kLongUnc.size(), L"\\\\");
  } else if (folder.starts_with(kLong)) {
    folder.erase(0, kLong.size());
  }
  // A drive's root, "C:\", already ends in its separator.
  if (!folder.ends_with(L'\\')) folder.push_back(L'\\');
  return folder + Widen(path);
}

HANDLE HandleOf(int descriptor) {
  intptr_t handle = ::_get_osfhandle(descriptor);
  // The runtime gives -2 for a standard stream with no handle behind it. The descriptor still owns
  // the handle returned, so callers must not close it.
  return handle == -1 || handle == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, flags, nullptr);
}

int DescriptorOf(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return -1;
  }
  int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  // The runtime has not taken the handle over, so it would leak without this close.
  if (descriptor < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return descriptor;
}

// Many codes share one value: a file locked by another process gives the same EACCES as a
// forbidden one. Unlisted codes become EIO, so errno is never left at zero.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    default: return EIO;
  }
}

// Call this directly after the failed call, before another system call can replace the last error.
bool Failed() {
  errno = ErrnoOf(::GetLastError());
  return false;
}

}  // namespace korven::windows
