// SPDX-License-Identifier: MIT
// The files on a POSIX system: opening, reading, writing, flushing, renaming and
// removing them, their status, the probe CanOpen and the standard streams. Each call
// counts as one operation of the run before it reaches the system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

namespace {

constexpr std::string_view kStandardInput = "standard input";
constexpr std::string_view kStandardOutput = "standard output";

FileStatus FromStat(const struct stat& info) {
  FileStatus status;
  status.Device = info.st_dev;
  status.Inode = info.st_ino;
  status.Size = static_cast<std::uint64_t>(info.st_size);
  status.Mode = info.st_mode;
  status.Owner = info.st_uid;
  status.Group = info.st_gid;
  status.Links = static_cast<std::uint64_t>(info.st_nlink);
  return status;
}

// Writes all of bytes to a descriptor; false with errno set when the system stops short.
bool WriteFully(int descriptor, std::string_view bytes, std::optional<std::uint64_t> offset) {
  while (!bytes.empty()) {
    ssize_t written = offset ? ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                             : ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (offset) *offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Makes a file's data durable. On macOS fsync only hands the data to the drive, which
// may keep it in its cache; F_FULLFSYNC has the drive write it out. Where a file system
// does not take F_FULLFSYNC, fsync is what is left.
bool SyncToDisk(int descriptor) {
#ifdef F_FULLFSYNC
  if (::fcntl(descriptor, F_FULLFSYNC) == 0) return true;
#endif
  return ::fsync(descriptor) == 0;
}

}  // namespace

namespace system {
bool WriteAll(int descriptor, std::string_view bytes) { return WriteFully(descriptor, bytes, std::nullopt); }
bool CloseDescriptor(int descriptor) { return ::close(descriptor) == 0; }
}  // namespace system

int Platform::SystemDirectory() const {
  return options_.Directory == kWorkingDirectory ? AT_FDCWD : options_.Directory;
}

bool IsPathSeparator(char c) { return c == '/'; }
std::size_t DrivePrefixLength(std::string_view) { return 0; }

bool FileStatus::IsRegular() const { return S_ISREG(Mode); }
bool FileStatus::IsSymbolicLink() const { return S_ISLNK(Mode); }

bool CanOpen(Platform& platform, std::string_view path, bool forWriting) {
  if (path.empty()) return true;
  if (platform.Injected(Operation::Open)) return false;
  // Without blocking: a pipe that nobody reads cannot be written and fails at once.
  int flags = (forWriting ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDWR) | O_NONBLOCK;
  int descriptor = ::openat(platform.SystemDirectory(), platform.FileName(path).c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) return false;
  struct stat info{};
  // A file opened to be read must be a file: a pipe or a device would be read forever.
  if (!forWriting && (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(descriptor);
    return false;
  }
  if (platform.Injected(Operation::Close)) {
    ::close(descriptor);
    return false;
  }
  return ::close(descriptor) == 0;
}

File Platform::OpenFile(std::string_view path, int flags, std::uint32_t mode, Operation operation, OnFailure onFailure) {
  File file;
  file.name_ = std::string(path);
  int descriptor = -1;
  if (!Injected(operation)) descriptor = ::openat(SystemDirectory(), FileName(path).c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  // Opened without waiting for the other end of a pipe; reads and writes wait as usual.
  if (descriptor >= 0 && (flags & O_NONBLOCK) != 0) {
    int status = ::fcntl(descriptor, F_GETFL);
    if (status == -1 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) {
      int saved = errno;
      ::close(std::exchange(descriptor, -1));
      errno = saved;
    }
  }
  if (descriptor < 0) {
    ReportFailure(operation, path, errno, onFailure);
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
  return OpenFile(path, O_RDONLY | O_NONBLOCK, 0, Operation::Open, onFailure);
}

File Platform::OpenForUpdate(std::string_view path) { return OpenFile(path, O_RDWR, 0, Operation::Open); }

File Platform::Create(std::string_view path) {
  if (path.empty()) return StandardStream(options_.Output, kStandardOutput);
  return OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666, Operation::Create);
}

File Platform::CreateExclusive(std::string_view path, std::uint32_t mode) {
  File file;
  file.name_ = std::string(path);
  if (Injected(Operation::Create)) return file;
  file.descriptor_ = ::openat(SystemDirectory(), FileName(path).c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOCTTY, mode);
  return file;
}

std::optional<std::size_t> Platform::Read(File& file, std::span<char> buffer, OnFailure onFailure) {
  if (!Injected(Operation::Read)) {
    for (;;) {
      ssize_t count = ::read(file.descriptor_, buffer.data(), buffer.size());
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) break;
    }
  }
  ReportFailure(Operation::Read, file.name_, errno, onFailure);
  return std::nullopt;
}

std::optional<std::size_t> Platform::ReadAt(File& file, std::uint64_t offset, std::span<char> buffer) {
  if (!Injected(Operation::Read)) {
    for (;;) {
      ssize_t count = ::pread(file.descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) break;
    }
  }
  ReportFailure(Operation::Read, file.name_, errno);
  return std::nullopt;
}

bool Platform::Write(File& file, std::string_view bytes) {
  if (!Injected(Operation::Write) && WriteFully(file.descriptor_, bytes, std::nullopt)) return true;
  ReportFailure(Operation::Write, file.name_, errno);
  return false;
}

bool Platform::WriteAt(File& file, std::uint64_t offset, std::string_view bytes) {
  if (!Injected(Operation::Write) && WriteFully(file.descriptor_, bytes, offset)) return true;
  ReportFailure(Operation::Write, file.name_, errno);
  return false;
}

bool Platform::Truncate(File& file, std::uint64_t length) {
  if (!Injected(Operation::Truncate) && ::ftruncate(file.descriptor_, static_cast<off_t>(length)) == 0) return true;
  ReportFailure(Operation::Truncate, file.name_, errno);
  return false;
}

bool Platform::Flush(File& file) {
  if (!Injected(Operation::Flush) && SyncToDisk(file.descriptor_)) return true;
  ReportFailure(Operation::Flush, file.name_, errno);
  return false;
}

std::optional<FileStatus> Platform::Status(File& file) {
  struct stat info{};
  if (!Injected(Operation::Status) && ::fstat(file.descriptor_, &info) == 0) return FromStat(info);
  ReportFailure(Operation::Status, file.name_, errno);
  return std::nullopt;
}

bool Platform::SameExistingFile(std::string_view path, std::string_view otherPath) const {
  if (path.empty() || otherPath.empty()) return false;
  struct stat first{};
  struct stat second{};
  return ::fstatat(SystemDirectory(), FileName(path).c_str(), &first, 0) == 0 &&
         ::fstatat(SystemDirectory(), FileName(otherPath).c_str(), &second, 0) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<FileStatus> Platform::LinkStatus(std::string_view path, OnFailure onFailure) {
  struct stat info{};
  if (!Injected(Operation::Status) && ::fstatat(SystemDirectory(), FileName(path).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return FromStat(info);
  }
  ReportFailure(Operation::Status, path, errno, onFailure);
  return std::nullopt;
}

std::optional<std::string> Platform::ReadLink(std::string_view path, OnFailure onFailure) {
  std::string target(4096, '\0');
  ssize_t length = -1;
  if (!Injected(Operation::ReadLink)) length = ::readlinkat(SystemDirectory(), FileName(path).c_str(), target.data(), target.size());
  if (length < 0) {
    ReportFailure(Operation::ReadLink, path, errno, onFailure);
    return std::nullopt;
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

bool Platform::Delete(std::string_view path) {
  if (path.empty()) return true;
  if (!Injected(Operation::Delete)) {
    std::string name = FileName(path);
    struct stat info{};
    // A device or pipe named as a display file is not a file of ours to remove.
    if (::fstatat(SystemDirectory(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode) &&
        !S_ISLNK(info.st_mode)) {
      return true;
    }
    if (::unlinkat(SystemDirectory(), name.c_str(), 0) == 0) return true;
  }
  ReportFailure(Operation::Delete, path, errno);
  return false;
}

std::optional<std::vector<std::string>> Platform::ListDirectory(std::string_view directory) {
  if (Injected(Operation::List)) return std::nullopt;
  int descriptor = ::openat(SystemDirectory(), FileName(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  DIR* stream = ::fdopendir(descriptor);
  if (stream == nullptr) {
    ::close(descriptor);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

bool Platform::Rename(File& file, std::string_view to, OnFailure onFailure) {
  if (!Injected(Operation::Rename) &&
      ::renameat(SystemDirectory(), FileName(file.name_).c_str(), SystemDirectory(), FileName(to).c_str()) == 0) {
    file.name_ = std::string(to);
    return true;
  }
  ReportFailure(Operation::Rename, to, errno, onFailure);
  return false;
}

bool Platform::RenameReplacesOpenFile() const { return true; }

bool Platform::LinkAs(std::string_view path, std::string_view newName) {
  if (Injected(Operation::Link)) return false;
  return ::linkat(SystemDirectory(), FileName(path).c_str(), SystemDirectory(), FileName(newName).c_str(), 0) == 0;
}

bool Platform::FlushDirectory(std::string_view directory, std::string_view reportAs) {
  if (Injected(Operation::Flush)) {
    ReportFailure(Operation::Flush, reportAs, errno);
    return false;
  }
  int descriptor = ::openat(SystemDirectory(), FileName(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that may be written but not read cannot be opened for its flush; the
  // rename is then as durable as the system makes it by itself.
  if (descriptor < 0) return true;
  bool ok = ::fsync(descriptor) == 0 || errno == EINVAL;
  int saved = errno;
  ::close(descriptor);
  if (!ok) ReportFailure(Operation::Flush, reportAs, saved);
  return ok;
}

void Platform::RemoveQuietly(std::string_view path) const {
  ::unlinkat(SystemDirectory(), FileName(path).c_str(), 0);
}

}  // namespace korven
