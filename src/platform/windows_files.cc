// SPDX-License-Identifier: MIT
// The files on Windows: opening, reading, writing, flushing, renaming and removing
// them, their status, the probe CanOpen and the standard streams. A File holds a
// descriptor of the C runtime that owns the system's handle; every read and write goes
// to the handle itself, so that no text mode of the runtime touches a byte. Each call
// counts as one operation of the run before it reaches the system.
#include <fcntl.h>
#include <io.h>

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

constexpr std::string_view kStandardInput = "standard input";
constexpr std::string_view kStandardOutput = "standard output";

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
  std::optional<FileStatus> status = StatusOfHandle(handle);
  int saved = errno;
  ::CloseHandle(handle);
  errno = saved;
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

int OpenFolderAt(int folder, const std::string& name) {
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
}  // namespace system

int Platform::SystemDirectory() const { return options_.Directory; }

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

bool CanOpen(Platform& platform, std::string_view path, bool forWriting) {
  if (path.empty()) return true;
  if (platform.Injected(Operation::Open)) return false;
  std::wstring name = windows::SystemPath(platform.SystemDirectory(), platform.FileName(path));
  HANDLE handle = forWriting ? OpenShared(name, GENERIC_WRITE, OPEN_ALWAYS) : OpenShared(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // A file opened to be read must be a file: a pipe or a device would be read forever.
  if (!forWriting && ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return false;
  }
  if (platform.Injected(Operation::Close)) {
    ::CloseHandle(handle);
    return false;
  }
  return ::CloseHandle(handle) != 0;
}

// The flags are those of the C runtime's open: the access, O_CREAT, O_TRUNC, O_EXCL.
File Platform::OpenFile(std::string_view path, int flags, std::uint32_t mode, Operation operation, OnFailure onFailure) {
  File file;
  file.name_ = ShownName(path);
  file.systemName_ = FileName(path);
  int descriptor = -1;
  if (!Injected(operation)) {
    // Appending is its own access: every write lands at the end of the file.
    DWORD access = (flags & O_APPEND) != 0           ? FILE_APPEND_DATA
                   : (flags & O_ACCMODE) == O_RDONLY ? GENERIC_READ
                   : (flags & O_ACCMODE) == O_WRONLY ? GENERIC_WRITE
                                                     : GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = (flags & O_CREAT) == 0 ? ((flags & O_TRUNC) != 0 ? TRUNCATE_EXISTING : OPEN_EXISTING)
                        : (flags & O_EXCL) != 0 ? CREATE_NEW
                        : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS
                                                 : OPEN_ALWAYS;
    DWORD attributes = (mode & 0222) == 0 && (flags & O_CREAT) != 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    HANDLE handle = OpenShared(windows::SystemPath(SystemDirectory(), FileName(path)), access, disposition, attributes);
    if (handle == INVALID_HANDLE_VALUE) {
      Failed();
    } else {
      descriptor = windows::DescriptorOf(handle);
    }
  }
  if (descriptor < 0) {
    ReportFailure(operation, ShownName(path), errno, onFailure);
    return file;
  }
  file.descriptor_ = descriptor;
  return file;
}

File Platform::StandardStream(int descriptor, std::string_view name) const {
  File file;
  file.descriptor_ = descriptor;
  file.stream_ = true;
  file.name_ = std::string(name);
  return file;
}

File Platform::OpenForReading(std::string_view path, OnFailure onFailure) {
  if (path.empty()) return StandardStream(options_.Input, kStandardInput);
  return OpenFile(path, O_RDONLY, 0, Operation::Open, onFailure);
}

File Platform::OpenForUpdate(std::string_view path) { return OpenFile(path, O_RDWR, 0, Operation::Open); }

File Platform::OpenForAppending(std::string_view path) { return OpenFile(path, O_WRONLY | O_APPEND, 0, Operation::Open); }

File Platform::Create(std::string_view path) {
  if (path.empty()) return StandardStream(options_.Output, kStandardOutput);
  return OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, Operation::Create);
}

File Platform::CreateExclusive(std::string_view path, std::uint32_t mode) {
  File file;
  file.name_ = ShownName(path);
  file.systemName_ = FileName(path);
  if (Injected(Operation::Create)) return file;
  // Opened for appending only: once it is the log, the board's lines append to it too,
  // and every write of the run must land at the end of what they wrote. The access to
  // its security descriptor lets the old log's be given to it.
  HANDLE handle = OpenShared(windows::SystemPath(SystemDirectory(), FileName(path)),
                             GENERIC_READ | FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC, CREATE_NEW,
                             (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return file;
  }
  file.descriptor_ = windows::DescriptorOf(handle);
  return file;
}

std::optional<std::size_t> Platform::Read(File& file, std::span<char> buffer, OnFailure onFailure) {
  if (!Injected(Operation::Read)) {
    if (std::optional<std::size_t> count = ReadHandle(HandleOf(file.descriptor_), buffer, std::nullopt)) return count;
  }
  ReportFailure(Operation::Read, file.name_, errno, onFailure);
  return std::nullopt;
}

std::optional<std::size_t> Platform::ReadAt(File& file, std::uint64_t offset, std::span<char> buffer) {
  if (!Injected(Operation::Read)) {
    if (std::optional<std::size_t> count = ReadHandle(HandleOf(file.descriptor_), buffer, offset)) return count;
  }
  ReportFailure(Operation::Read, file.name_, errno);
  return std::nullopt;
}

bool Platform::Write(File& file, std::string_view bytes) {
  if (!Injected(Operation::Write)) {
    HANDLE handle = HandleOf(file.descriptor_);
    if (file.stream_ ? system::WriteAll(file.descriptor_, bytes) : WriteHandle(handle, bytes, std::nullopt)) return true;
  }
  ReportFailure(Operation::Write, file.name_, errno);
  return false;
}

bool Platform::WriteAt(File& file, std::uint64_t offset, std::string_view bytes) {
  if (!Injected(Operation::Write) && WriteHandle(HandleOf(file.descriptor_), bytes, offset)) return true;
  ReportFailure(Operation::Write, file.name_, errno);
  return false;
}

bool Platform::Truncate(File& file, std::uint64_t length) {
  if (!Injected(Operation::Truncate)) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (::SetFileInformationByHandle(HandleOf(file.descriptor_), FileEndOfFileInfo, &end, sizeof end) != 0) return true;
    Failed();
  }
  ReportFailure(Operation::Truncate, file.name_, errno);
  return false;
}

bool Platform::Flush(File& file) {
  if (!Injected(Operation::Flush)) {
    HANDLE handle = HandleOf(file.descriptor_);
    // Only a file of the disk has data to make durable.
    if (::GetFileType(handle) != FILE_TYPE_DISK || ::FlushFileBuffers(handle) != 0) return true;
    Failed();
  }
  ReportFailure(Operation::Flush, file.name_, errno);
  return false;
}

std::optional<FileStatus> Platform::Status(File& file) {
  if (!Injected(Operation::Status)) {
    if (std::optional<FileStatus> status = StatusOfHandle(HandleOf(file.descriptor_))) return status;
  }
  ReportFailure(Operation::Status, file.name_, errno);
  return std::nullopt;
}

bool Platform::SameExistingFile(std::string_view path, std::string_view otherPath) const {
  if (path.empty() || otherPath.empty()) return false;
  std::optional<FileStatus> first = StatusOfPath(windows::SystemPath(SystemDirectory(), FileName(path)));
  std::optional<FileStatus> second = StatusOfPath(windows::SystemPath(SystemDirectory(), FileName(otherPath)));
  return first && second && first->SameFileAs(*second);
}

std::optional<FileStatus> Platform::LinkStatus(std::string_view path, OnFailure onFailure) {
  if (!Injected(Operation::Status)) {
    if (std::optional<FileStatus> status = StatusOfPath(windows::SystemPath(SystemDirectory(), FileName(path)))) {
      return status;
    }
  }
  ReportFailure(Operation::Status, ShownName(path), errno, onFailure);
  return std::nullopt;
}

std::optional<std::string> Platform::ReadLink(std::string_view path, OnFailure onFailure) {
  // Never asked for: no file is a symbolic link to KORVEN here.
  if (!Injected(Operation::ReadLink)) errno = EINVAL;
  ReportFailure(Operation::ReadLink, ShownName(path), errno, onFailure);
  return std::nullopt;
}

bool Platform::Delete(std::string_view path) {
  if (path.empty()) return true;
  if (!Injected(Operation::Delete)) {
    std::wstring name = windows::SystemPath(SystemDirectory(), FileName(path));
    // A device named as a display file is not a file of ours to remove.
    std::optional<FileStatus> status = StatusOfPath(name);
    if (status && !status->IsRegular() && (status->Mode & kTypeMask) != kDirectory) return true;
    if (::DeleteFileW(name.c_str()) != 0) return true;
    Failed();
  }
  ReportFailure(Operation::Delete, ShownName(path), errno);
  return false;
}

std::optional<std::vector<std::string>> Platform::ListDirectory(std::string_view directory) {
  if (Injected(Operation::List)) return std::nullopt;
  std::wstring pattern = windows::SystemPath(SystemDirectory(), FileName(directory));
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(windows::Narrow(name));
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

bool Platform::RenameReplacesOpenFile() const { return false; }

bool Platform::LinkAs(std::string_view path, std::string_view newName) {
  if (Injected(Operation::Link)) return false;
  const std::wstring existing = windows::SystemPath(SystemDirectory(), FileName(path));
  // While another program holds the file open without allowing its deletion, a second
  // name could not be removed again: the file is busy (EACCES), as for the rename.
  HANDLE probe = OpenShared(existing, DELETE, OPEN_EXISTING);
  if (probe == INVALID_HANDLE_VALUE) return Failed();
  ::CloseHandle(probe);
  if (::CreateHardLinkW(windows::SystemPath(SystemDirectory(), FileName(newName)).c_str(), existing.c_str(), nullptr) != 0) {
    return true;
  }
  return Failed();
}

bool Platform::Rename(File& file, std::string_view to, OnFailure onFailure) {
  if (!Injected(Operation::Rename)) {
    // Replaces the file at `to`, which nobody may hold open then; written through, so
    // that the new name is on the disk when the call returns.
    if (::MoveFileExW(windows::SystemPath(SystemDirectory(), file.systemName_).c_str(),
                      windows::SystemPath(SystemDirectory(), FileName(to)).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      file.name_ = ShownName(to);
    file.systemName_ = FileName(to);
      return true;
    }
    Failed();
  }
  ReportFailure(Operation::Rename, ShownName(to), errno, onFailure);
  return false;
}

bool Platform::FlushDirectory(std::string_view directory, std::string_view reportAs) {
  (void)directory;
  if (Injected(Operation::Flush)) {
    ReportFailure(Operation::Flush, reportAs, errno);
    return false;
  }
  // The rename was written through; a folder has nothing more to flush on Windows.
  return true;
}

void Platform::RemoveQuietly(std::string_view path) const {
  ::DeleteFileW(windows::SystemPath(SystemDirectory(), FileName(path)).c_str());
}

}  // namespace korven
