// SPDX-License-Identifier: MIT
// The raw calls of Windows (system.h): the files, their status, the folders of Locate,
// the lock (LockFileEx on KORVEN.LCK), the new log's security descriptor, the clock, the
// console's events that end a run, the start of the process and the tools' part. A File
// holds a descriptor of the C runtime that owns the system's handle; every read and
// write goes to the handle itself, so that no text mode of the runtime touches a byte.
// Paths are the run's bytes in the ANSI code page, as a program using the system's
// narrow calls would pass them, in UTF-16 for the system's wide calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

namespace {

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

// For a failed call: errno from GetLastError(), and false.
bool Failed() {
  errno = ErrnoOf(::GetLastError());
  return false;
}

HANDLE HandleOf(int descriptor) {
  intptr_t handle = ::_get_osfhandle(descriptor);
  return handle == -1 || handle == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int length = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// The path a name of the run stands for: a relative one is taken in the directory whose
// descriptor is given. One from the root of a drive ("\\board", "C:\\board", "C:board",
// the drive's own folder) or of a share needs none.
std::wstring SystemPath(int directory, std::string_view path) {
  if (directory == kWorkingDirectory || (!path.empty() && IsPathSeparator(path[0])) || DrivePrefixLength(path) > 0) {
    return Widen(path);
  }
  HANDLE handle = HandleOf(directory);
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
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
  if (folder.starts_with(kLongUnc)) {
    folder.replace(0, kLongUnc.size(), L"\\\\");
  } else if (folder.starts_with(kLong)) {
    folder.erase(0, kLong.size());
  }
  if (!folder.ends_with(L'\\')) folder.push_back(L'\\');
  return folder + Widen(path);
}

// With read, write and delete sharing: the board appends to the caller log while KORVEN
// reads it, and the new log is renamed over the old one while open.
HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, flags, nullptr);
}

// A descriptor of the C runtime that owns the handle; -1 (and the handle closed) when
// none could be had, with errno set from GetLastError() for a failed open.
int DescriptorOf(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return -1;
  }
  int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return descriptor;
}

// The file types of FileStatus::Mode, in the numbers POSIX gives them.
constexpr std::uint32_t kTypeMask = 0170000, kRegular = 0100000, kDirectory = 0040000;

// Windows writes at most this many bytes in one call.
constexpr std::size_t kLargestPiece = 1u << 30;

FileStatus FromInformation(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStatus status;
  // The same file is the same volume and the same index on it: Windows has no inodes.
  status.Device = info.dwVolumeSerialNumber;
  status.Inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  status.Size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  status.Mode = (directory ? kDirectory : kRegular) | (readOnly ? 0444u : 0666u);
  status.Links = info.nNumberOfLinks;
  return status;
}

std::optional<FileStatus> StatusOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0) {
    Failed();
    return std::nullopt;
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    // A console, a pipe or a device: no file of the disk.
    FileStatus status;
    status.Mode = 0020000 | 0666u;
    return status;
  }
  return FromInformation(info);
}

std::optional<FileStatus> StatusOfPath(const std::wstring& path) {
  // Without asking for read or write access and with backup semantics, folders and
  // files that another program holds open are looked at too.
  HANDLE handle = OpenShared(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return std::nullopt;
  }
  // Closing a handle leaves errno as it is.
  std::optional<FileStatus> status = StatusOfHandle(handle);
  ::CloseHandle(handle);
  return status;
}

// Reads at the file position, or at an offset without moving the position (a read at
// an offset moves it on Windows, so it is put back).
std::optional<std::size_t> ReadHandle(HANDLE handle, std::span<char> buffer, std::optional<std::uint64_t> offset) {
  DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kLargestPiece));
  DWORD count = 0;
  if (!offset) {
    if (::ReadFile(handle, buffer.data(), wanted, &count, nullptr) != 0) return count;
    // The writer of a pipe has gone: that is its end.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    Failed();
    return std::nullopt;
  }
  LARGE_INTEGER position{};
  if (::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) == 0) {
    Failed();
    return std::nullopt;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(*offset);
  at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  BOOL read = ::ReadFile(handle, buffer.data(), wanted, &count, &at);
  DWORD error = read != 0 ? ERROR_SUCCESS : ::GetLastError();
  ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  if (read != 0 || error == ERROR_HANDLE_EOF) return read != 0 ? count : 0;
  errno = ErrnoOf(error);
  return std::nullopt;
}

// At an offset, the position is put back too.
bool WriteHandle(HANDLE handle, std::string_view bytes, std::optional<std::uint64_t> offset) {
  LARGE_INTEGER position{};
  if (offset && ::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) == 0) return Failed();
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD piece = static_cast<DWORD>(std::min(bytes.size(), kLargestPiece));
    DWORD written = 0;
    OVERLAPPED at{};
    if (offset) {
      at.Offset = static_cast<DWORD>(*offset);
      at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
    }
    if (::WriteFile(handle, bytes.data(), piece, &written, offset ? &at : nullptr) == 0) {
      ok = Failed();
    } else if (written == 0) {
      errno = ENOSPC;
      ok = false;
    } else {
      bytes.remove_prefix(written);
      if (offset) *offset += written;
    }
  }
  if (offset) {
    int saved = errno;
    ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    errno = saved;
  }
  return ok;
}

// Writes to the console as the sysop can read it: a console showing code page 437
// takes KORVEN's bytes as they are; any other is given the same characters in UTF-16.
bool WriteConsole(HANDLE console, std::string_view bytes) {
  if (::GetConsoleOutputCP() == 437) return WriteHandle(console, bytes, std::nullopt);
  std::wstring text;
  if (!bytes.empty()) {
    int length = ::MultiByteToWideChar(437, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    text.resize(static_cast<std::size_t>(length));
    ::MultiByteToWideChar(437, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
  }
  std::wstring_view rest = text;
  while (!rest.empty()) {
    DWORD written = 0;
    if (::WriteConsoleW(console, rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384)), &written,
                        nullptr) == 0) {
      return Failed();
    }
    rest.remove_prefix(written);
  }
  return true;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

namespace system {
bool WriteAll(int descriptor, std::string_view bytes) {
  HANDLE handle = HandleOf(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  // Redirected output gets the bytes themselves.
  return IsConsole(handle) ? WriteConsole(handle, bytes) : WriteHandle(handle, bytes, std::nullopt);
}
bool CloseDescriptor(int descriptor) { return ::_close(descriptor) == 0; }

// Windows' links and junctions are followed by the system itself (making one takes a
// privilege that a board's users do not have): a path's folder is opened whole.
bool NamesMayBeLinks() { return false; }

bool StatusAt(int folder, const std::string& name, FileStatus& status) {
  std::optional<FileStatus> found = StatusOfPath(SystemPath(folder, name));
  if (!found) return false;
  status = *found;
  return true;
}

bool LinkAt(int, const std::string&, FileStatus&, std::string&) {
  errno = EINVAL;
  return false;
}

int OpenFolderAt(int folder, const std::string& name, bool) {
  HANDLE handle = OpenShared(SystemPath(folder, name), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(handle);
    errno = ENOTDIR;
    return -1;
  }
  return DescriptorOf(handle);
}

bool StatusOf(int descriptor, FileStatus& status) {
  std::optional<FileStatus> found = StatusOfHandle(HandleOf(descriptor));
  if (!found) return false;
  status = *found;
  return true;
}

// Owners and the power to act as another user are the access control lists' business
// on Windows; a run acts as whoever started it.
std::uint32_t EffectiveUser() { return 0; }
bool IsPrivileged() { return false; }
bool BecomeUser(std::uint32_t, std::uint32_t) {
  errno = ENOSYS;
  return false;
}
std::optional<UserDatabaseText> UserDatabase() { return std::nullopt; }
std::uint32_t ProcessNumber() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

bool RandomBytes(std::span<unsigned char> buffer) {
  if (::RtlGenRandom(buffer.data(), static_cast<ULONG>(buffer.size())) != FALSE) return true;
  errno = EIO;
  return false;
}

// Windows makes no file without a name: the new screen is made under one (see README).
bool MakesUnnamedFiles() { return false; }
int CreateUnnamed(int, std::uint32_t) { return Unsupported(-1); }
bool NameUnnamed(int, int, const std::string&) { return Unsupported(false); }

// A lock of its first byte would keep the board from reading the screen once renamed:
// the run's open for writing marks it (see RemoveOwnLeftover).
bool MarkInUse(int) { return true; }

// A run's new file is open for writing until it is renamed: opened here without sharing
// the right to write, it is found in use and stays. The file is deleted through the
// handle that looked at it, so that nothing put in its place since is.
bool RemoveOwnLeftover(int folder, const std::string& name) {
  HANDLE handle = ::CreateFileW(SystemPath(folder, name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed();
  BY_HANDLE_FILE_INFORMATION info{};
  bool removed = false;
  const bool aFile = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) != 0 &&
                     (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                     info.nNumberOfLinks == 1;
  if (aFile) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    removed = ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    if (!removed) Failed();
  } else {
    errno = EPERM;
  }
  int saved = errno;
  ::CloseHandle(handle);
  errno = saved;
  return removed;
}

int Open(int folder, const std::string& name, OpenMode mode, std::uint32_t permissions, bool& waitsBounded) {
  waitsBounded = false;
  // Appending is its own access: every write lands at the end of the file. A new log is
  // opened for appending only: once it is the log, the board's lines append to it too,
  // and every write of the run must land at the end of what they wrote; the access to
  // its security descriptor lets the old log's be given to it.
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::Read: break;
    case OpenMode::Update: access = GENERIC_READ | GENERIC_WRITE; break;
    case OpenMode::Append: access = FILE_APPEND_DATA; break;
    case OpenMode::Create:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case OpenMode::CreateExclusive:
      access = GENERIC_READ | FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC;
      disposition = CREATE_NEW;
      break;
  }
  DWORD attributes = (permissions & 0222) == 0 && disposition != OPEN_EXISTING ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  return DescriptorOf(OpenShared(SystemPath(folder, name), access, disposition, attributes));
}

// No open waits here: a lease or a pipe's writer holds none up.
int OpenWithoutWaiting(int folder, const std::string& name, OpenMode mode) {
  bool waitsBounded = false;
  return Open(folder, name, mode, 0, waitsBounded);
}

int OpenProbe(int folder, const std::string& name, bool forWriting, FileStatus&, bool& looked) {
  looked = false;
  std::wstring path = SystemPath(folder, name);
  HANDLE handle = forWriting ? OpenShared(path, GENERIC_WRITE, OPEN_ALWAYS) : OpenShared(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  // A file opened to be read must be a file: a pipe or a device would be read forever.
  if (!forWriting && ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    errno = EINVAL;
    return -1;
  }
  return DescriptorOf(handle);
}

std::optional<std::size_t> Read(int descriptor, std::span<char> buffer, std::optional<std::uint64_t> offset) {
  return ReadHandle(HandleOf(descriptor), buffer, offset);
}

// A pipe's write waits as the system lets it; a stream may be the console.
bool Write(int descriptor, std::string_view bytes, std::optional<std::uint64_t> offset, bool stream,
           std::optional<std::chrono::steady_clock::time_point>) {
  return stream ? WriteAll(descriptor, bytes) : WriteHandle(HandleOf(descriptor), bytes, offset);
}

bool Truncate(int descriptor, std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFileInformationByHandle(HandleOf(descriptor), FileEndOfFileInfo, &end, sizeof end) != 0 || Failed();
}

bool Flush(int descriptor) {
  HANDLE handle = HandleOf(descriptor);
  return ::GetFileType(handle) != FILE_TYPE_DISK || ::FlushFileBuffers(handle) != 0 || Failed();
}

void StartWriteBack(int) {}

namespace {

// Takes a name from a file that has others (the old log's second name while the name
// CALLERS.BBS is still its own) without opening that file for deletion: a handle with
// delete access, even for the moment DeleteFileW holds one, refuses the open of a line
// whose C runtime does not share deletion, and a refused open is a call the board
// loses. Instead an empty file of the run's own, deleted when its handle closes, is
// renamed over the name: a rename fails while anyone holds the file it replaces (the
// busy EACCES a deletion gives too) and otherwise takes the name in one step.
bool RemoveSharedName(const std::wstring& path) {
  std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
  HANDLE scratch = INVALID_HANDLE_VALUE;
  std::wstring scratchPath;
  for (DWORD attempt = 0; attempt < 100 && scratch == INVALID_HANDLE_VALUE; ++attempt) {
    DWORD number = (::GetCurrentProcessId() + attempt) % 100000;
    wchar_t digits[6];
    for (int at = 4; at >= 0; --at, number /= 10) digits[at] = static_cast<wchar_t>(L'0' + number % 10);
    digits[5] = L'\0';
    // A name that the next run removes as a new file a run left, should a power cut
    // come before the handle is closed.
    scratchPath = folder + L"KRV" + digits + L".TMP";
    scratch = OpenShared(scratchPath, DELETE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    if (scratch == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (scratch == INVALID_HANDLE_VALUE) return Failed();
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::copy(path.begin(), path.end(), rename->FileName);
  bool renamed = ::SetFileInformationByHandle(scratch, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
  DWORD error = renamed ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(scratch);  // the scratch file goes, under the name it took if it did
  if (renamed) return true;
  errno = ErrnoOf(error);
  return false;
}

}  // namespace

bool RemoveAt(int folder, const std::string& name) {
  const std::wstring path = SystemPath(folder, name);
  // Asked without read or write access, which takes no part in sharing.
  std::optional<FileStatus> status = StatusOfPath(path);
  if (status && status->IsRegular() && status->Links > 1) return RemoveSharedName(path);
  return ::DeleteFileW(path.c_str()) != 0 || Failed();
}

// Replaces the file at `to`, which nobody may hold open then (EACCES while anyone does,
// the run itself included); written through, so that the new name is on the disk when
// the call returns.
bool RenameAt(int folder, const std::string& from, const std::string& to) {
  return ::MoveFileExW(SystemPath(folder, from).c_str(), SystemPath(folder, to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
         Failed();
}

bool RenameReplacesOpenFile() { return false; }

// Opens nothing with delete access on the file (a line's open would meet it): a line may
// hold the log open meanwhile. FAT and exFAT have no second names (ENOTSUP, or EIO for
// the other answers a file system gives).
bool HardLinkAt(int folder, const std::string& existingName, const std::string& newName) {
  return ::CreateHardLinkW(SystemPath(folder, newName).c_str(), SystemPath(folder, existingName).c_str(),
                           nullptr) != 0 ||
         Failed();
}

// The name a path has for the system's own calls beneath the Windows ones (\??\C:\...
// or \??\UNC\server\...).
std::wstring SystemCallPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length + 1);
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// The new log takes the log's name as a second name of its own (FileLinkInformation,
// replacing the file that has it) rather than by a rename: a rename needs the file
// renamed open with delete access, and that handle, the system's own for the moment
// after the rename, would refuse the open of a line that came then; a link needs none.
// Like a rename it replaces only a file that nobody holds open. ntdll is asked for the
// call when it is needed, as the programs link no library beyond Windows' own.
bool LinkOver(int descriptor, int folder, const std::string& to) {
  struct LinkInformation {
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
  };
  struct StatusBlock {
    union {
      LONG Status;
      PVOID Pointer;
    };
    ULONG_PTR Information;
  };
  using SetInformation = LONG(WINAPI*)(HANDLE, StatusBlock*, PVOID, ULONG, int);
  constexpr int kFileLinkInformation = 11;
  constexpr LONG kAccessDenied = static_cast<LONG>(0xC0000022), kSharingViolation = static_cast<LONG>(0xC0000043);
  static const auto set = reinterpret_cast<SetInformation>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
  const std::wstring target = SystemCallPath(SystemPath(folder, to));
  if (set == nullptr || target.empty()) {
    errno = ENOTSUP;
    return false;
  }
  std::vector<char> buffer(sizeof(LinkInformation) + target.size() * sizeof(wchar_t));
  auto* link = reinterpret_cast<LinkInformation*>(buffer.data());
  link->ReplaceIfExists = TRUE;
  link->RootDirectory = nullptr;
  link->FileNameLength = static_cast<ULONG>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), link->FileName);
  StatusBlock block{};
  const LONG status = set(HandleOf(descriptor), &block, link, static_cast<ULONG>(buffer.size()), kFileLinkInformation);
  if (status >= 0) return true;
  errno = status == kAccessDenied || status == kSharingViolation ? EACCES : EIO;
  return false;
}

// The rename was written through; a folder has nothing more to flush on Windows.
bool FlushFolderAt(int, const std::string&) { return true; }

std::optional<std::vector<std::string>> ListAt(int folder, const std::string& name) {
  std::wstring pattern = SystemPath(folder, name);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    std::wstring_view entry = found.cFileName;
    if (entry != L"." && entry != L"..") names.push_back(Narrow(entry));
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  return names;
}

// Who may use the log is said by its access control list: the new log gets the old
// one's, instead of the one the folder would give a new file.
bool CopyOwnership(int descriptor, int from, const FileStatus&) {
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  DWORD error = ::GetSecurityInfo(HandleOf(from), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &access,
                                  nullptr, &security);
  if (error == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(security, &control, &revision);
    // A list of its own stays the file's own; one inherited from the folder keeps
    // following the folder.
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
    error = ::SetSecurityInfo(HandleOf(descriptor), SE_FILE_OBJECT, what, nullptr, nullptr, access, nullptr);
    ::LocalFree(security);
  }
  if (error != ERROR_SUCCESS) {
    errno = ErrnoOf(error);
    return false;
  }
  return true;
}

// A new file keeps what its folder gives it, its list too.
bool KeepAccess(int, const FileStatus&) { return true; }
bool KeepAccessList(int, int, const std::string&, const FileStatus&) { return true; }

// Who may put a file beside the log, and so who may write it, is the folder's access
// control list's to say: every file is told as root's alone, which passes.
std::optional<FileWriters> WritersOf(int) { return FileWriters{}; }
std::optional<bool> HoldsGroup(std::uint32_t) { return std::nullopt; }
bool CopyAccessList(int, int) { return true; }

int OpenLockFile(int folder, const std::string& name, std::uint32_t, bool& created) {
  // Read access is all a lock needs, so every user of the board can take it; who may
  // open the file is the folder's access control list's to say.
  const std::wstring path = SystemPath(folder, name);
  HANDLE handle = OpenShared(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    handle = OpenShared(path, GENERIC_READ, CREATE_NEW);
    created = handle != INVALID_HANDLE_VALUE;
    if (!created && ::GetLastError() == ERROR_FILE_EXISTS) handle = OpenShared(path, GENERIC_READ, OPEN_EXISTING);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || ::GetFileInformationByHandle(handle, &info) == 0 ||
      info.nFileSizeLow != 0 || info.nFileSizeHigh != 0 || info.nNumberOfLinks != 1) {
    ::CloseHandle(handle);
    errno = EINVAL;
    return -1;
  }
  return DescriptorOf(handle);
}

// A folder that refuses KORVEN.LCK gets no lock of the log's writers here: the run ends.
int OpenLogToLock(int, const std::string&) { return Unsupported(-1); }
LockTry TryWritersLock(int) { return Unsupported(LockTry::Failed); }

LockTry TryLock(int descriptor) {
  // The first byte stands for the whole file; the system lets go of it when the handle
  // is closed or the process ends.
  OVERLAPPED first{};
  if (::LockFileEx(HandleOf(descriptor), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first) != 0) {
    return LockTry::Locked;
  }
  if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) return LockTry::Held;
  Failed();
  return LockTry::Failed;
}

// The lock file's handle is a synchronous one, on which a lock that waits could not be
// given up at the bound: the wait looks again every few milliseconds.
LockTry WaitForLock(int descriptor, bool writersOnly, std::chrono::milliseconds) {
  ::Sleep(5);
  return writersOnly ? TryWritersLock(descriptor) : TryLock(descriptor);
}

// Windows has no leases: the rewrite watches the log instead.
LeaseResult TakeLease(int, bool) { return Unsupported(LeaseResult::Unavailable); }
bool LeaseUndisturbed(int) { return false; }
void ReleaseLease(int) {}
void AwaitLeaseBreak(int, std::chrono::microseconds wait) { ::Sleep(static_cast<DWORD>((wait.count() + 999) / 1000)); }

// No lease, and a line's open or write cannot be made to wait (one refused is a call
// lost for certain): the last look before the cut is all there is.
bool CutNeedsLease() { return false; }
std::chrono::milliseconds LeaseBreakTime() { return std::chrono::milliseconds(0); }

CalendarDate LocalDateAt(std::int64_t seconds) {
  // A FILETIME counts 100-nanosecond steps since 1 January 1601 UTC.
  constexpr std::int64_t kStepsPerSecond = 10'000'000, kSecondsFrom1601To1970 = 11'644'473'600;
  const std::uint64_t steps = static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * kStepsPerSecond);
  FILETIME at{};
  at.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFu);
  at.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  if (::FileTimeToSystemTime(&at, &universal) == 0 || ::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == 0) {
    ::GetLocalTime(&local);
  }
  return {static_cast<std::uint16_t>(local.wDay), static_cast<std::uint16_t>(local.wMonth),
          static_cast<std::uint16_t>(local.wYear)};
}

// The console's own code page decides how KORVEN's CP437 texts are shown (WriteAll), so
// the common part never converts them.
bool IsTerminal(int) { return false; }

// A file's bytes are always read into pages of their own: a mapped file could be
// neither renamed over nor cut while mapped, and the log is always renamed over here.
bool MapsFiles() { return false; }

// Always at the start of a page (of an allocation unit, even).
char* NewPages(std::size_t size, std::size_t& extent, bool) {
  extent = size;
  return static_cast<char*>(::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// No file is mapped here: there is no mapping to let go of, nor one cut short.
int MapFile(int, std::size_t, const void*, const std::string&, int, const std::string&, char*&, std::size_t&) {
  return -1;
}
bool CopyToOwnPages(int, char*, std::size_t, std::size_t) { return true; }
std::string MappedName(int) { return {}; }
void LookAtMappedPages(const void*) {}
void ReleasePages(int, char* address, std::size_t) { ::VirtualFree(address, 0, MEM_RELEASE); }

// The console's Ctrl-C, Ctrl-Break and close end a run: the handler runs on a thread of
// its own and takes the same lock as a step that holds the events back.
namespace {

CRITICAL_SECTION guard;
INIT_ONCE guardMade = INIT_ONCE_STATIC_INIT;
// A few at a time: both display files' new ones.
struct Guarded {
  wchar_t Path[MAX_PATH * 4];
  bool Used = false;
};
Guarded guardedNames[4];
bool handlerInstalled = false;
// Set by the handler before it waits for a held step, so that the step can stop early.
volatile LONG eventWaiting = 0;

BOOL CALLBACK MakeGuard(PINIT_ONCE, PVOID, PVOID*) {
  ::InitializeCriticalSection(&guard);
  return TRUE;
}

BOOL WINAPI RemoveGuardedAndEnd(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  ::InterlockedExchange(&eventWaiting, 1);
  HoldEndingSignals();
  // The run's own handle was opened with delete sharing: the file goes when it closes.
  for (Guarded& name : guardedNames) {
    if (name.Used) ::DeleteFileW(name.Path);
    name.Used = false;
  }
  ReleaseEndingSignals();
  // Ends the process as the event would have.
  return FALSE;
}

// The handler removes the file by its full name: it may come at any point.
std::wstring FullName(int folder, const std::string& name) {
  std::wstring path = SystemPath(folder, name);
  std::wstring full(MAX_PATH * 4, L'\0');
  DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= sizeof guardedNames[0].Path / sizeof guardedNames[0].Path[0]) return {};
  full.resize(length);
  return full;
}

}  // namespace

void GuardName(int folder, const std::string& name) {
  std::wstring full = FullName(folder, name);
  if (full.empty()) return;
  HoldEndingSignals();
  if (!handlerInstalled) handlerInstalled = ::SetConsoleCtrlHandler(RemoveGuardedAndEnd, TRUE) != 0;
  for (Guarded& slot : guardedNames) {
    if (slot.Used) continue;
    std::memcpy(slot.Path, full.c_str(), (full.size() + 1) * sizeof(wchar_t));
    slot.Used = true;
    break;
  }
  ReleaseEndingSignals();
}

void ForgetGuardedName(int folder, const std::string& name) {
  std::wstring full = FullName(folder, name);
  HoldEndingSignals();
  for (Guarded& slot : guardedNames) {
    if (slot.Used && full == slot.Path) {
      slot.Used = false;
      break;
    }
  }
  ReleaseEndingSignals();
}

void HoldEndingSignals() {
  ::InitOnceExecuteOnce(&guardMade, MakeGuard, nullptr, nullptr);
  ::EnterCriticalSection(&guard);
}

void ReleaseEndingSignals() { ::LeaveCriticalSection(&guard); }
bool EndingSignalPending() { return ::InterlockedCompareExchange(&eventWaiting, 0, 0) != 0; }
std::filesystem::path ToolPath(std::string_view name) { return std::filesystem::path(Widen(name)); }

int CreateNewFile(const char* path) {
  return DescriptorOf(OpenShared(SystemPath(kWorkingDirectory, path), GENERIC_WRITE, CREATE_NEW));
}
}  // namespace system

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
std::size_t DrivePrefixLength(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))
             ? 2
             : 0;
}

bool FileStatus::IsRegular() const { return (Mode & kTypeMask) == kRegular; }
bool FileStatus::IsSymbolicLink() const { return false; }
bool FileStatus::IsDirectory() const { return (Mode & kTypeMask) == kDirectory; }

void PrepareProcess() {
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    // A program started without a console or a handle for a stream gets the null
    // device in its place, as on other systems (see PrepareProcess in platform.h).
    if (HandleOf(descriptor) == INVALID_HANDLE_VALUE) {
      HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
      int opened = null == INVALID_HANDLE_VALUE ? -1 : ::_open_osfhandle(reinterpret_cast<intptr_t>(null), _O_BINARY);
      if (opened >= 0 && opened != descriptor) {
        ::_dup2(opened, descriptor);
        ::_close(opened);
      }
    }
    // In text mode the runtime would end a read at a Ctrl-Z and join CR LF pairs:
    // the caller log and the display files are bytes.
    ::_setmode(descriptor, _O_BINARY);
  }
}

}  // namespace korven
