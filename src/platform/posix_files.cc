// SPDX-License-Identifier: MIT
// The files on a POSIX system: opening, reading, writing, flushing, renaming and
// removing them, their status, the probe CanOpen and the standard streams. Each call
// counts as one operation of the run before it reaches the system.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
// A descriptor that does not block (a pipe or a device) is waited for until the
// deadline, then the write fails with ETIMEDOUT.
bool WriteFully(int descriptor, std::string_view bytes, std::optional<std::uint64_t> offset,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  while (!bytes.empty()) {
    ssize_t written = offset ? ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                             : ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        struct pollfd ready{descriptor, POLLOUT, 0};
        int answer = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count()) + 1) : 0;
        if (answer > 0 || (answer < 0 && errno == EINTR)) continue;
        if (answer == 0) errno = ETIMEDOUT;
        return false;
      }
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

bool NamesMayBeLinks() { return true; }

bool StatusAt(int folder, const std::string& name, FileStatus& status) {
  struct stat info{};
  if (::fstatat(folder == kWorkingDirectory ? AT_FDCWD : folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  status = FromStat(info);
  return true;
}

bool LinkAt(int folder, const std::string& name, FileStatus& status, std::string& target) {
  const int at = folder == kWorkingDirectory ? AT_FDCWD : folder;
  target.assign(4096, '\0');
#if defined(O_PATH)
  // The link itself, opened once: its owner and its target are of that one link.
  int link = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) return false;
  struct stat info{};
  ssize_t length = -1;
  if (::fstat(link, &info) == 0) length = ::readlinkat(link, "", target.data(), target.size());
  int saved = errno;
  ::close(link);
  errno = saved;
  if (length < 0) return false;
  // A name that was a link when looked at and is something else now.
  if (!S_ISLNK(info.st_mode)) {
    errno = EAGAIN;
    return false;
  }
#else
  // Without a descriptor for the link itself: the link is looked at before and after
  // its target is read, and a link swapped in between is found out.
  struct stat info{};
  struct stat again{};
  if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  ssize_t length = ::readlinkat(at, name.c_str(), target.data(), target.size());
  if (length < 0) return false;
  if (::fstatat(at, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(info.st_mode) || info.st_ino != again.st_ino || info.st_dev != again.st_dev ||
      info.st_uid != again.st_uid || info.st_ctime != again.st_ctime) {
    errno = EAGAIN;
    return false;
  }
#endif
  if (static_cast<std::size_t>(length) >= target.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.resize(static_cast<std::size_t>(length));
  status = FromStat(info);
  return true;
}

int OpenFolderAt(int folder, const std::string& name) {
  // Only the right to pass through is needed of a folder on the way (O_PATH, O_SEARCH),
  // where the system has a way to say so.
#if defined(O_PATH)
  constexpr int kAccess = O_PATH;
#elif defined(O_SEARCH)
  constexpr int kAccess = O_SEARCH;
#else
  constexpr int kAccess = O_RDONLY;
#endif
  return ::openat(folder == kWorkingDirectory ? AT_FDCWD : folder, name.c_str(),
                  kAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool StatusOf(int descriptor, FileStatus& status) {
  struct stat info{};
  if (::fstat(descriptor, &info) != 0) return false;
  status = FromStat(info);
  return true;
}

std::uint32_t EffectiveUser() { return static_cast<std::uint32_t>(::geteuid()); }
bool IsPrivileged() { return ::geteuid() == 0; }

bool BecomeUser(std::uint32_t user, std::uint32_t group) {
  const gid_t groups[] = {static_cast<gid_t>(group)};
  if (::setgroups(1, groups) != 0 || ::setgid(static_cast<gid_t>(group)) != 0 || ::setuid(static_cast<uid_t>(user)) != 0) {
    return false;
  }
  // The power is gone for good only if no way back is left.
  if (::getuid() != user || ::geteuid() != user || ::getgid() != group || ::getegid() != group ||
      (user != 0 && ::setuid(0) == 0)) {
    errno = EPERM;
    return false;
  }
  return true;
}
}  // namespace system

int Platform::SystemDirectory() const {
  return options_.Directory == kWorkingDirectory ? AT_FDCWD : options_.Directory;
}

bool IsPathSeparator(char c) { return c == '/'; }
std::size_t DrivePrefixLength(std::string_view) { return 0; }

bool FileStatus::IsRegular() const { return S_ISREG(Mode); }
bool FileStatus::IsSymbolicLink() const { return S_ISLNK(Mode); }
bool FileStatus::IsDirectory() const { return S_ISDIR(Mode); }

bool CanOpen(Platform& platform, std::string_view path, bool forWriting) {
  if (path.empty()) return true;
  if (platform.Injected(Operation::Open)) return false;
  // Without blocking: a pipe that nobody reads cannot be written and fails at once.
  int flags = (forWriting ? (O_WRONLY | O_CREAT) : O_RDWR) | O_NONBLOCK | O_NOFOLLOW;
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
  file.name_ = ShownName(path);
  file.systemName_ = FileName(path);
  int descriptor = -1;
  // A link in the name's place is not followed: the run found its files with Locate,
  // and a link planted since would lead elsewhere.
  if (!Injected(operation)) {
    descriptor = ::openat(SystemDirectory(), FileName(path).c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
  }
  // Opened without waiting for the other end of a pipe. Reads and writes of a file wait
  // as usual; a pipe or a device written to is waited for a bounded time.
  struct stat info{};
  if (descriptor >= 0 && (flags & O_NONBLOCK) != 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(descriptor, &info) == 0 &&
      !S_ISREG(info.st_mode)) {
    file.waitsBounded_ = true;
  } else if (descriptor >= 0 && (flags & O_NONBLOCK) != 0) {
    int status = ::fcntl(descriptor, F_GETFL);
    if (status == -1 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) {
      int saved = errno;
      ::close(std::exchange(descriptor, -1));
      errno = saved;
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
  return OpenFile(path, O_RDONLY | O_NONBLOCK, 0, Operation::Open, onFailure);
}

File Platform::OpenForUpdate(std::string_view path) { return OpenFile(path, O_RDWR, 0, Operation::Open); }

File Platform::OpenForAppending(std::string_view path) { return OpenFile(path, O_WRONLY | O_APPEND, 0, Operation::Open); }

File Platform::Create(std::string_view path) {
  if (path.empty()) return StandardStream(options_.Output, kStandardOutput);
  return OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666, Operation::Create);
}

File Platform::CreateExclusive(std::string_view path, std::uint32_t mode) {
  File file;
  file.name_ = ShownName(path);
  file.systemName_ = FileName(path);
  if (Injected(Operation::Create)) return file;
  file.systemName_ = FileName(path);
  file.descriptor_ = ::openat(SystemDirectory(), file.systemName_.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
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
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (file.waitsBounded_) deadline = std::chrono::steady_clock::now() + options_.Waits.DisplayWrite;
  if (!Injected(Operation::Write) && WriteFully(file.descriptor_, bytes, std::nullopt, deadline)) return true;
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
  ReportFailure(Operation::Status, ShownName(path), errno, onFailure);
  return std::nullopt;
}

std::optional<std::string> Platform::ReadLink(std::string_view path, OnFailure onFailure) {
  std::string target(4096, '\0');
  ssize_t length = -1;
  if (!Injected(Operation::ReadLink)) length = ::readlinkat(SystemDirectory(), FileName(path).c_str(), target.data(), target.size());
  if (length < 0) {
    ReportFailure(Operation::ReadLink, ShownName(path), errno, onFailure);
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
  ReportFailure(Operation::Delete, ShownName(path), errno);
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
      ::renameat(SystemDirectory(), file.systemName_.c_str(), SystemDirectory(), FileName(to).c_str()) == 0) {
    file.name_ = ShownName(to);
    file.systemName_ = FileName(to);
    return true;
  }
  ReportFailure(Operation::Rename, ShownName(to), errno, onFailure);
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
