// SPDX-License-Identifier: MIT
// The raw calls of Windows (system.h): the files, their status, the folders of Locate,
// the lock (LockFileEx on KORVEN.LCK) and the new log's security descriptor. A File
// holds a descriptor of the C runtime that owns the system's handle; every read and
// write goes to the handle itself, so that no text mode of the runtime touches a byte.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows_system.h"

namespace korven {

namespace {

using windows::Failed;
using windows::HandleOf;
using windows::OpenShared;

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

// The status of what a path names; nullopt with errno set when it cannot be looked at.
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
  errno = windows::ErrnoOf(error);
  return std::nullopt;
}

// Writes all of bytes at the file position or at an offset (putting the position back);
// false with errno set when the system stops short.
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
  std::optional<FileStatus> found = StatusOfPath(windows::SystemPath(folder, name));
  if (!found) return false;
  status = *found;
  return true;
}

bool LinkAt(int, const std::string&, FileStatus&, std::string&) {
  errno = EINVAL;
  return false;
}

int OpenFolderAt(int folder, const std::string& name, bool) {
  HANDLE handle = OpenShared(windows::SystemPath(folder, name), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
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
  return windows::DescriptorOf(handle);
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
std::optional<std::vector<std::uint32_t>> GroupsOfUser(std::uint32_t) { return std::nullopt; }

std::uint32_t ProcessNumber() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

bool RandomBytes(std::span<unsigned char> buffer) {
  if (::RtlGenRandom(buffer.data(), static_cast<ULONG>(buffer.size())) != FALSE) return true;
  errno = EIO;
  return false;
}

// Windows makes no file without a name: the new screen is made under one (see README).
bool MakesUnnamedFiles() { return false; }

int CreateUnnamed(int, std::uint32_t) {
  errno = ENOTSUP;
  return -1;
}

bool NameUnnamed(int, int, const std::string&) {
  errno = ENOTSUP;
  return false;
}

// A lock of its first byte would keep the board from reading the screen once renamed:
// the run's open for writing marks it (see RemoveOwnLeftover).
bool MarkInUse(int) { return true; }

// A run's new file is open for writing until it is renamed: opened here without sharing
// the right to write, it is found in use and stays. The file is deleted through the
// handle that looked at it, so that nothing put in its place since is.
bool RemoveOwnLeftover(int folder, const std::string& name) {
  HANDLE handle = ::CreateFileW(windows::SystemPath(folder, name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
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
  return windows::DescriptorOf(OpenShared(windows::SystemPath(folder, name), access, disposition, attributes));
}

int OpenLookedAt(int folder, const std::string& name, OpenMode mode, const FileStatus& looked) {
  bool waitsBounded = false;
  int descriptor = Open(folder, name, mode, 0, waitsBounded);
  if (descriptor < 0) return -1;
  std::optional<FileStatus> status = StatusOfHandle(HandleOf(descriptor));
  int error = !status ? errno : !status->IsRegular() ? EINVAL : !status->SameFileAs(looked) ? EAGAIN : 0;
  if (error == 0) return descriptor;
  (void)CloseDescriptor(descriptor);
  errno = error;
  return -1;
}

int OpenProbe(int folder, const std::string& name, bool forWriting, FileStatus&, bool& looked) {
  looked = false;
  std::wstring path = windows::SystemPath(folder, name);
  HANDLE handle = forWriting ? OpenShared(path, GENERIC_WRITE, OPEN_ALWAYS) : OpenShared(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  // A file opened to be read must be a file: a pipe or a device would be read forever.
  if (!forWriting && ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    errno = EINVAL;
    return -1;
  }
  return windows::DescriptorOf(handle);
}

std::optional<std::size_t> Read(int descriptor, std::span<char> buffer) {
  return ReadHandle(HandleOf(descriptor), buffer, std::nullopt);
}

std::optional<std::size_t> ReadAt(int descriptor, std::uint64_t offset, std::span<char> buffer) {
  return ReadHandle(HandleOf(descriptor), buffer, offset);
}

// A pipe's write waits as the system lets it; a stream may be the console.
bool Write(int descriptor, std::string_view bytes, bool stream, std::optional<std::chrono::steady_clock::time_point>) {
  return stream ? WriteAll(descriptor, bytes) : WriteHandle(HandleOf(descriptor), bytes, std::nullopt);
}

bool WriteAt(int descriptor, std::uint64_t offset, std::string_view bytes) {
  return WriteHandle(HandleOf(descriptor), bytes, offset);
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

// The system follows links and junctions itself.
bool FollowedStatusAt(int folder, const std::string& name, FileStatus& status) { return StatusAt(folder, name, status); }

// Never asked for: no file is a symbolic link to KORVEN here.
std::optional<std::string> ReadLinkAt(int, const std::string&) {
  errno = EINVAL;
  return std::nullopt;
}

bool IsDeviceAt(int folder, const std::string& name) {
  std::optional<FileStatus> status = StatusOfPath(windows::SystemPath(folder, name));
  return status && !status->IsRegular() && !status->IsDirectory();
}

bool RemoveAt(int folder, const std::string& name) {
  return ::DeleteFileW(windows::SystemPath(folder, name).c_str()) != 0 || Failed();
}

// Replaces the file at `to`, which nobody may hold open then; written through, so that
// the new name is on the disk when the call returns.
bool RenameAt(int folder, const std::string& from, const std::string& to) {
  return ::MoveFileExW(windows::SystemPath(folder, from).c_str(), windows::SystemPath(folder, to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
         Failed();
}

bool RenameReplacesOpenFile() { return false; }

bool HardLinkAt(int folder, const std::string& existingName, const std::string& newName) {
  const std::wstring existing = windows::SystemPath(folder, existingName);
  // While another program holds the file open without allowing its deletion, a second
  // name could not be removed again: the file is busy (EACCES), as for the rename.
  HANDLE probe = OpenShared(existing, DELETE, OPEN_EXISTING);
  if (probe == INVALID_HANDLE_VALUE) return Failed();
  ::CloseHandle(probe);
  return ::CreateHardLinkW(windows::SystemPath(folder, newName).c_str(), existing.c_str(), nullptr) != 0 || Failed();
}

// The rename was written through; a folder has nothing more to flush on Windows.
bool FlushFolderAt(int, const std::string&) { return true; }

std::optional<std::vector<std::string>> ListAt(int folder, const std::string& name) {
  std::wstring pattern = windows::SystemPath(folder, name);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    std::wstring_view entry = found.cFileName;
    if (entry != L"." && entry != L"..") names.push_back(windows::Narrow(entry));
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
    errno = windows::ErrnoOf(error);
    return false;
  }
  return true;
}

// A new file keeps what its folder gives it.
bool KeepAccess(int, const FileStatus&) { return true; }
bool KeepAccessList(int, int, const std::string&, const FileStatus&) { return true; }

// Who may put a file beside the log, and so who may write it, is the folder's access
// control list's to say.
bool WrittenOnlyByWritersOf(int, int, std::string&) { return true; }
// A new file's list is what its folder gives it.
bool CopyAccessList(int, int) { return true; }

int OpenLockFile(int folder, const std::string& name, std::uint32_t, bool& created) {
  // Read access is all a lock needs, so every user of the board can take it; who may
  // open the file is the folder's access control list's to say.
  const std::wstring path = windows::SystemPath(folder, name);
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
  return windows::DescriptorOf(handle);
}

// A folder that refuses KORVEN.LCK gets no lock of the log's writers here: the run ends.
int OpenLogToLock(int, const std::string&) {
  errno = ENOTSUP;
  return -1;
}

LockTry TryWritersLock(int) {
  errno = ENOTSUP;
  return LockTry::Failed;
}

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
LeaseResult TakeLease(int, bool) {
  errno = ENOTSUP;
  return LeaseResult::Unavailable;
}

bool LeaseUndisturbed(int) { return false; }

void ReleaseLease(int) {}

// No lease, and a line's open or write cannot be made to wait (one refused is a call
// lost for certain): the last look before the cut is all there is.
bool CutNeedsLease() { return false; }

std::chrono::milliseconds LeaseBreakTime() { return std::chrono::milliseconds(0); }
}  // namespace system

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
std::size_t DrivePrefixLength(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))
             ? 2
             : 0;
}

bool FileStatus::IsRegular() const { return (Mode & kTypeMask) == kRegular; }
// Windows' links and junctions are followed by the system itself; KORVEN sees files.
bool FileStatus::IsSymbolicLink() const { return false; }
bool FileStatus::IsDirectory() const { return (Mode & kTypeMask) == kDirectory; }

}  // namespace korven
