// SPDX-License-Identifier: MIT
// The raw calls of a POSIX system (system.h): the files, their status, the folders of
// Locate, the user the run acts as, the lock, leases and the new log's ownership; the
// local date, whether a descriptor is a terminal, and the process made ready to run.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#include <sys/xattr.h>
#endif
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

namespace {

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

void CloseKeepingErrno(int descriptor) {
  const int saved = errno;
  ::close(descriptor);
  errno = saved;
}

// Closes a descriptor that failed a check and answers -1 with the check's error.
int Refused(int descriptor, int error) {
  ::close(descriptor);
  errno = error;
  return -1;
}

// Opens a file the run looks at without using it (a leftover, the file whose access a
// new one takes): read, or written where it may not be read, without waiting on a pipe
// swapped in or on another's lease, and without following a link.
int OpenToLookAt(int at, const char* name) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int descriptor = ::openat(at, name, O_RDONLY | kFlags);
  if (descriptor < 0 && errno == EACCES) descriptor = ::openat(at, name, O_WRONLY | kFlags);
  return descriptor;
}

// Makes a file's data durable, with its size and its blocks: what reading it back
// needs. No flush of a run needs the file's times; its name is the folder's to keep
// (FlushFolderAt), and its owner and mode went to the file system's log before the
// rename that gives it the name, so a rename that survives a power cut brings them.
// fdatasync thus does what is needed and leaves out the commit of a mere new time,
// which on a file rewritten in its own blocks (the log in place) is all fsync adds.
// On macOS fsync only hands the data to the drive, which may keep it in its cache;
// F_FULLFSYNC has the drive write it out. Where a file system does not take
// F_FULLFSYNC, or the system has no fdatasync, fsync is what is left.
bool SyncToDisk(int descriptor) {
#ifdef F_FULLFSYNC
  if (::fcntl(descriptor, F_FULLFSYNC) == 0) return true;
#endif
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
  return ::fdatasync(descriptor) == 0;
#else
  return ::fsync(descriptor) == 0;
#endif
}

int At(int folder) { return folder == kWorkingDirectory ? AT_FDCWD : folder; }

// A process that holds a lease is told by SIGIO when another one wants the file; by
// default that signal would end the run. KORVEN looks at the lease itself instead.
// A handler that a program running KORVEN put there (none in a run) is given back.
void IgnoreLeaseBreakSignal() {
  static bool ignored = false;
  if (ignored) return;
  ignored = true;
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  struct sigaction before{};
  if (::sigaction(SIGIO, &ignore, &before) == 0 && before.sa_handler != SIG_DFL) ::sigaction(SIGIO, &before, nullptr);
}

#if defined(__linux__)
// What a call of the kind of flistxattr and fgetxattr gives, asked for its size first
// (and again should it have grown in between).
template <typename Call>
std::optional<std::string> SizedBytes(Call call) {
  std::string bytes;
  for (;;) {
    ssize_t size = call(nullptr, 0);
    if (size <= 0) return size == 0 ? std::optional<std::string>(bytes) : std::nullopt;
    bytes.resize(static_cast<std::size_t>(size));
    ssize_t got = call(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

std::optional<std::string> AttributeValue(int descriptor, const std::string& name) {
  return SizedBytes([&](char* into, std::size_t size) { return ::fgetxattr(descriptor, name.c_str(), into, size); });
}

// The names of a file's extended attributes, or nullopt when they cannot be listed.
std::optional<std::vector<std::string>> AttributeNames(int descriptor) {
  const std::optional<std::string> names =
      SizedBytes([&](char* into, std::size_t size) { return ::flistxattr(descriptor, into, size); });
  if (!names) return errno == ENOTSUP ? std::optional<std::vector<std::string>>(std::vector<std::string>{}) : std::nullopt;
  std::vector<std::string> list;
  for (std::size_t start = 0; start < names->size();) {
    std::size_t end = names->find('\0', start);
    if (end == std::string::npos) end = names->size();
    if (end > start) list.emplace_back(names->substr(start, end - start));
    start = end + 1;
  }
  return list;
}

// Gives `to` exactly the extended attributes of `from`: the access control list is one
// of them, and a default list of the directory may have given the new file one of its own.
bool CopyAttributes(int from, int to) {
  std::optional<std::vector<std::string>> wanted = AttributeNames(from);
  std::optional<std::vector<std::string>> present = AttributeNames(to);
  if (!wanted || !present) return false;
  for (const std::string& name : *present) {
    if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() && ::fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : *wanted) {
    std::optional<std::string> value = AttributeValue(from, name);
    if (!value || ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
  }
  return true;
}

// The access control list of a file, where it has one; ENODATA where it has none, and
// ENOTSUP where its file system keeps none.
constexpr const char* kAccessList = "system.posix_acl_access";
#else
// Elsewhere the attributes are not looked at (see README).
bool CopyAttributes(int, int) { return true; }
#endif

// Until the buffer is full; false at its end or on failure.
[[maybe_unused]] bool ReadFully(int descriptor, unsigned char* into, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::read(descriptor, into, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

constexpr std::uint16_t kAclUserObject = 0x01, kAclUser = 0x02, kAclGroupObject = 0x04, kAclGroup = 0x08,
                        kAclMask = 0x10, kAclOther = 0x20;
constexpr std::uint16_t kAclWrite = 0x02;

// The writers of an open file; false when its list cannot be read or makes no sense
// (then nobody can tell who may write it).
bool ReadWriters(int descriptor, FileWriters& writers) {
  struct stat info{};
  if (::fstat(descriptor, &info) != 0) return false;
  writers.Owner = info.st_uid;
  writers.Group = info.st_gid;
  writers.GroupWrites = (info.st_mode & S_IWGRP) != 0;
  writers.OthersWrite = (info.st_mode & S_IWOTH) != 0;
#if defined(__linux__)
  std::optional<std::string> list = AttributeValue(descriptor, kAccessList);
  if (!list) return errno == ENODATA || errno == ENOTSUP;
  // The system's form: a version (2), then entries of a tag, the permissions and an id,
  // all little-endian.
  constexpr std::size_t kHeader = 4, kEntry = 8;
  auto word = [&](std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>((*list)[at + i]);
    return value;
  };
  if (list->size() < kHeader || (list->size() - kHeader) % kEntry != 0 || word(0, 4) != 2) {
    errno = EINVAL;
    return false;
  }
  bool mask = true, groupObject = false;
  for (std::size_t at = kHeader; at < list->size(); at += kEntry) {
    const auto tag = static_cast<std::uint16_t>(word(at, 2));
    const bool writes = (word(at + 2, 2) & kAclWrite) != 0;
    const std::uint32_t id = word(at + 4, 4);
    switch (tag) {
      case kAclUserObject: break;
      case kAclUser: writers.Users.emplace_back(id, writes); break;
      case kAclGroupObject: groupObject = writes; break;
      case kAclGroup: writers.Groups.emplace_back(id, writes); break;
      case kAclMask: mask = writes; break;
      case kAclOther: writers.OthersWrite = writes; break;
      default: errno = EINVAL; return false;
    }
  }
  writers.GroupWrites = groupObject && mask;
  for (auto& user : writers.Users) user.second = user.second && mask;
  for (auto& group : writers.Groups) group.second = group.second && mask;
#endif
  return true;
}

}  // namespace

namespace system {
bool WriteAll(int descriptor, std::string_view bytes) { return WriteFully(descriptor, bytes, std::nullopt); }
bool CloseDescriptor(int descriptor) { return ::close(descriptor) == 0; }
bool NamesMayBeLinks() { return true; }

bool StatusAt(int folder, const std::string& name, FileStatus& status) {
  struct stat info{};
  if (::fstatat(At(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  status = FromStat(info);
  return true;
}

bool LinkAt(int folder, const std::string& name, FileStatus& status, std::string& target) {
  const int at = At(folder);
  target.assign(4096, '\0');
#if defined(O_PATH)
  // The link itself, opened once: its owner and its target are of that one link.
  int link = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) return false;
  struct stat info{};
  ssize_t length = -1;
  if (::fstat(link, &info) == 0) length = ::readlinkat(link, "", target.data(), target.size());
  CloseKeepingErrno(link);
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

int OpenFolderAt(int folder, const std::string& name, bool holdsNames) {
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (holdsNames) {
    int descriptor = ::openat(At(folder), name.c_str(), O_RDONLY | kFlags);
    if (descriptor >= 0 || errno != EACCES) return descriptor;
  }
  // Only the right to pass through is needed of a folder on the way (O_PATH, O_SEARCH),
  // where the system has a way to say so.
#if defined(O_PATH)
  constexpr int kAccess = O_PATH;
#elif defined(O_SEARCH)
  constexpr int kAccess = O_SEARCH;
#else
  constexpr int kAccess = O_RDONLY;
#endif
  return ::openat(At(folder), name.c_str(), kAccess | kFlags);
}

bool StatusOf(int descriptor, FileStatus& status) {
  struct stat info{};
  if (::fstat(descriptor, &info) != 0) return false;
  status = FromStat(info);
  return true;
}

#if defined(__linux__) && defined(O_TMPFILE)
namespace {
// An open file as a path the system resolves to that file itself, even once it has no name.
std::string OwnDescriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }
}  // namespace

bool MakesUnnamedFiles() { return true; }

int CreateUnnamed(int folder, std::uint32_t permissions) {
  int descriptor = ::openat(At(folder), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (descriptor < 0) {
    // A system older than O_TMPFILE takes it for a folder to open (EISDIR); a file
    // system without it says so.
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) errno = ENOTSUP;
    return -1;
  }
  // It gets its name through /proc, which a user may link from (AT_EMPTY_PATH needs a
  // power the run does not keep): without /proc, the file is not made this way.
  struct stat own{};
  struct stat seen{};
  if (::fstat(descriptor, &own) != 0 || ::stat(OwnDescriptorPath(descriptor).c_str(), &seen) != 0 ||
      own.st_dev != seen.st_dev || own.st_ino != seen.st_ino) {
    return Refused(descriptor, ENOTSUP);
  }
  return descriptor;
}

bool NameUnnamed(int descriptor, int folder, const std::string& name) {
  return ::linkat(AT_FDCWD, OwnDescriptorPath(descriptor).c_str(), At(folder), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}
#else
bool MakesUnnamedFiles() { return false; }
int CreateUnnamed(int, std::uint32_t) { return Unsupported(-1); }
bool NameUnnamed(int, int, const std::string&) { return Unsupported(false); }
#endif

bool MarkInUse(int descriptor) { return TryLock(descriptor) == LockTry::Locked; }

bool RemoveOwnLeftover(int folder, const std::string& name) {
  const int at = At(folder);
  struct stat looked{};
  if (::fstatat(at, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(looked.st_mode) || looked.st_uid != ::geteuid() || looked.st_nlink != 1) {
    errno = EPERM;
    return false;
  }
  int descriptor = OpenToLookAt(at, name.c_str());
  if (descriptor < 0) return false;
  struct stat opened{};
  struct stat again{};
  bool removed = false;
  if (::fstat(descriptor, &opened) == 0 && opened.st_dev == looked.st_dev && opened.st_ino == looked.st_ino &&
      ::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    // Still the name of that file, which no run holds: a run holds its new file locked
    // from before the file has this name until it is renamed.
    removed = ::fstatat(at, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == looked.st_dev &&
              again.st_ino == looked.st_ino && ::unlinkat(at, name.c_str(), 0) == 0;
  } else if (errno == EWOULDBLOCK) {
    errno = EBUSY;
  }
  CloseKeepingErrno(descriptor);
  return removed;
}

std::uint32_t ProcessNumber() { return static_cast<std::uint32_t>(::getpid()); }

bool RandomBytes(std::span<unsigned char> buffer) {
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__) || defined(__DragonFly__)
  ::arc4random_buf(buffer.data(), buffer.size());
  return true;
#else
#if defined(__linux__)
  // Without waiting: only a system that has just started may not have its pool ready,
  // and /dev/urandom answers then.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, GRND_NONBLOCK);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled == buffer.size()) return true;
#endif
  int source = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (source < 0) return false;
  bool read = ReadFully(source, buffer.data(), buffer.size());
  CloseKeepingErrno(source);
  return read;
#endif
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

namespace {

// A small file of the system's (the user database, a setting of /proc), read whole;
// nullopt when it cannot be, or it is no regular file or one far larger than any such file.
std::optional<std::string> TextOfFile(const char* path) {
  constexpr off_t kLargest = off_t{64} << 20;
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return std::nullopt;
  struct stat info{};
  std::optional<std::string> text;
  if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kLargest) {
    text.emplace();
    char buffer[8192];
    for (;;) {
      ssize_t got = ::read(descriptor, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 || text->size() + static_cast<std::size_t>(got) > static_cast<std::size_t>(kLargest)) {
        text.reset();
        break;
      }
      if (got == 0) break;
      text->append(buffer, static_cast<std::size_t>(got));
    }
  }
  CloseKeepingErrno(descriptor);
  return text;
}

}  // namespace

std::optional<UserDatabaseText> UserDatabase() {
  std::optional<std::string> passwd = TextOfFile("/etc/passwd");
  if (!passwd) return std::nullopt;
  return UserDatabaseText{std::move(*passwd), TextOfFile("/etc/group").value_or(std::string())};
}

int Open(int folder, const std::string& name, OpenMode mode, std::uint32_t permissions, bool& waitsBounded) {
  waitsBounded = false;
  int flags = 0;
  switch (mode) {
    case OpenMode::Read: flags = O_RDONLY | O_NONBLOCK; break;
    case OpenMode::Update: flags = O_RDWR; break;
    case OpenMode::Append: flags = O_WRONLY | O_APPEND; break;
    case OpenMode::Create: flags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK; break;
    case OpenMode::CreateExclusive: flags = O_RDWR | O_CREAT | O_EXCL | O_APPEND; break;
  }
  int descriptor = ::openat(At(folder), name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, permissions);
  // Opened without waiting for the other end of a pipe. Reads and writes of a file wait
  // as usual; a pipe or a device written to is waited for a bounded time.
  struct stat info{};
  if (descriptor >= 0 && (flags & O_NONBLOCK) != 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(descriptor, &info) == 0 &&
      !S_ISREG(info.st_mode)) {
    waitsBounded = true;
  } else if (descriptor >= 0 && (flags & O_NONBLOCK) != 0) {
    // Of the flags F_SETFL sets, the open gave this file O_NONBLOCK alone: setting none
    // clears it without asking for the others first.
    if (::fcntl(descriptor, F_SETFL, 0) != 0) CloseKeepingErrno(std::exchange(descriptor, -1));
  }
  return descriptor;
}

int OpenWithoutWaiting(int folder, const std::string& name, OpenMode mode) {
  int flags = O_RDONLY;
  if (mode == OpenMode::Update) flags = O_RDWR;
  if (mode == OpenMode::Append) flags = O_WRONLY | O_APPEND;
  // O_NONBLOCK stays: a pipe or a device put in the file's place can neither hold up the
  // open nor a read; for a regular file it changes nothing.
  int descriptor = ::openat(At(folder), name.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    // Another program's lease, which the open does not wait for: EAGAIN tells a swap.
    if (errno == EAGAIN || errno == EWOULDBLOCK) errno = EBUSY;
  }
  return descriptor;
}

std::optional<FileWriters> WritersOf(int descriptor) {
  FileWriters writers;
  if (!ReadWriters(descriptor, writers)) return std::nullopt;
  return writers;
}

std::optional<bool> HoldsGroup(std::uint32_t group) {
  if (group == ::getegid()) return true;
  std::vector<gid_t> own(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  int count = ::getgroups(static_cast<int>(own.size()), own.data());
  if (count < 0) return std::nullopt;
  return std::find(own.begin(), own.begin() + count, static_cast<gid_t>(group)) != own.begin() + count;
}

bool CopyAccessList(int descriptor, int from) {
#if defined(__linux__)
  std::optional<std::string> list = AttributeValue(from, kAccessList);
  if (!list) return errno == ENODATA || errno == ENOTSUP;
  return ::fsetxattr(descriptor, kAccessList, list->data(), list->size(), 0) == 0;
#else
  (void)descriptor;
  (void)from;
  return true;
#endif
}

int OpenProbe(int folder, const std::string& name, bool forWriting, FileStatus& status, bool& looked) {
  looked = false;
  // Without blocking: a pipe that nobody reads cannot be written and fails at once.
  int flags = (forWriting ? (O_WRONLY | O_CREAT) : O_RDWR) | O_NONBLOCK | O_NOFOLLOW;
  int descriptor = ::openat(At(folder), name.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) return -1;
  struct stat info{};
  // A file opened to be read must be a file: a pipe or a device would be read forever.
  if (!forWriting && (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
    // The reason is this file's, not what an earlier call left in errno: a file that
    // is none is EINVAL.
    return Refused(descriptor, info.st_mode != 0 && !S_ISREG(info.st_mode) ? EINVAL : errno);
  }
  if (!forWriting) {
    status = FromStat(info);
    looked = true;
  }
  return descriptor;
}

std::optional<std::size_t> Read(int descriptor, std::span<char> buffer, std::optional<std::uint64_t> offset) {
  for (;;) {
    ssize_t count = offset ? ::pread(descriptor, buffer.data(), buffer.size(), static_cast<off_t>(*offset))
                           : ::read(descriptor, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::nullopt;
  }
}

bool Write(int descriptor, std::string_view bytes, std::optional<std::uint64_t> offset, bool,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
  return WriteFully(descriptor, bytes, offset, deadline);
}

bool Truncate(int descriptor, std::uint64_t length) { return ::ftruncate(descriptor, static_cast<off_t>(length)) == 0; }
bool Flush(int descriptor) { return SyncToDisk(descriptor); }

void StartWriteBack(int descriptor) {
#ifdef SYNC_FILE_RANGE_WRITE
  // The blocks are given now, in the file system's open commit: the first flush that
  // follows commits them for every file started so, and the later ones find little left.
  (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)descriptor;
#endif
}

bool RemoveAt(int folder, const std::string& name) { return ::unlinkat(At(folder), name.c_str(), 0) == 0; }

bool RenameAt(int folder, const std::string& from, const std::string& to) {
  return ::renameat(At(folder), from.c_str(), At(folder), to.c_str()) == 0;
}

bool RenameReplacesOpenFile() { return true; }

bool HardLinkAt(int folder, const std::string& existing, const std::string& newName) {
  return ::linkat(At(folder), existing.c_str(), At(folder), newName.c_str(), 0) == 0;
}

// A rename replaces an open file here: the log is renamed over instead.
bool LinkOver(int, int, const std::string&) {
  errno = ENOTSUP;
  return false;
}

bool FlushFolderAt(int folder, const std::string& name) {
  // The folder the run works in is flushed through its own descriptor where it was
  // opened readable (see OpenFolderAt); one opened only to pass through cannot be.
  if (name == "." && folder != kWorkingDirectory) {
    if (::fsync(folder) == 0 || errno == EINVAL) return true;
    if (errno != EBADF) return false;
  }
  int descriptor = ::openat(At(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that may be written but not read cannot be opened for its flush; the
  // rename is then as durable as the system makes it by itself.
  if (descriptor < 0) return true;
  bool ok = ::fsync(descriptor) == 0 || errno == EINVAL;
  CloseKeepingErrno(descriptor);
  return ok;
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
// The names in a folder, read straight from the system into a page on the stack: a
// directory stream would first look the descriptor over and set aside 32 KiB.
std::optional<std::vector<std::string>> ListAt(int folder, const std::string& name) {
  int descriptor = ::openat(At(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::vector<std::string> names;
  alignas(struct dirent64) char entries[4096];
  for (;;) {
    ssize_t length = ::getdents64(descriptor, entries, sizeof entries);
    if (length < 0) {
      CloseKeepingErrno(descriptor);
      return std::nullopt;
    }
    if (length == 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      std::string_view entryName = entry->d_name;
      if (entryName != "." && entryName != "..") names.emplace_back(entryName);
      at += entry->d_reclen;
    }
  }
  ::close(descriptor);
  return names;
}
#else
std::optional<std::vector<std::string>> ListAt(int folder, const std::string& name) {
  int descriptor = ::openat(At(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  DIR* stream = ::fdopendir(descriptor);
  if (stream == nullptr) {
    ::close(descriptor);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
  }
  ::closedir(stream);
  return names;
}
#endif

// Set-user-ID, set-group-ID and sticky: the mode bits a system may drop without an error.
constexpr std::uint32_t kSpecialModeBits = 07000;

// Whether the new file still needs the owner and group: a run that is the owner already
// (the board's user, or root with root's files) made it theirs, and a change of owner
// costs a journalled inode update where a look costs little.
bool NeedsOwner(int descriptor, const FileStatus& status, bool& needed) {
  struct stat info{};
  if (::fstat(descriptor, &info) != 0) return false;
  needed = info.st_uid != status.Owner || info.st_gid != status.Group;
  return true;
}

// The system may quietly drop a bit (set-group-ID for a group the run is not in): once
// the calls succeeded, the group, the permission bits and (withOwner) the owner are
// looked at again where a special bit was asked for.
bool SpecialBitsKept(int descriptor, const FileStatus& status, bool withOwner) {
  if ((status.Mode & kSpecialModeBits) == 0) return true;
  struct stat info{};
  if (::fstat(descriptor, &info) != 0) return false;
  if ((withOwner && info.st_uid != status.Owner) || info.st_gid != status.Group ||
      (info.st_mode & 07777) != (status.Mode & 07777)) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool CopyOwnership(int descriptor, int from, const FileStatus& status) {
  bool needed = true;
  if (!NeedsOwner(descriptor, status, needed)) return false;
  if (needed && ::fchown(descriptor, static_cast<uid_t>(status.Owner), static_cast<gid_t>(status.Group)) != 0) {
    return false;
  }
  if (::fchmod(descriptor, static_cast<mode_t>(status.Mode & 07777)) != 0) return false;
  return CopyAttributes(from, descriptor) && SpecialBitsKept(descriptor, status, true);
}

bool KeepAccess(int descriptor, const FileStatus& status) {
  bool needed = true;
  if (!NeedsOwner(descriptor, status, needed)) return false;
  // The owner only where the system allows it (root's run, or the owner's own).
  if (needed && ::fchown(descriptor, static_cast<uid_t>(status.Owner), static_cast<gid_t>(status.Group)) != 0 &&
      ::fchown(descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(status.Group)) != 0) {
    return false;
  }
  return ::fchmod(descriptor, static_cast<mode_t>(status.Mode & 07777)) == 0 && SpecialBitsKept(descriptor, status, false);
}

bool KeepAccessList(int descriptor, int folder, const std::string& replaced, const FileStatus& status) {
#if defined(__linux__)
  // The list is read from the file the probe found; its access is given to the new file whole.
  int old = OpenToLookAt(At(folder), replaced.c_str());
  if (old < 0) return false;
  struct stat info{};
  bool same = ::fstat(old, &info) == 0 && info.st_dev == status.Device && info.st_ino == status.Inode;
  std::optional<std::string> list;
  int error = same ? 0 : EAGAIN;
  if (same) {
    list = AttributeValue(old, kAccessList);
    if (!list) error = errno;
  }
  ::close(old);
  if (error == ENOTSUP) return true;  // the file system keeps no lists
  if (list) {
    if (::fsetxattr(descriptor, kAccessList, list->data(), list->size(), 0) == 0) return true;
    return false;
  }
  if (error != ENODATA) {
    errno = error;
    return false;
  }
  // The replaced file has none: neither has the new one, whatever the folder's default
  // list gave it.
  return ::fremovexattr(descriptor, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP;
#else
  (void)descriptor;
  (void)folder;
  (void)replaced;
  (void)status;
  return true;
#endif
}

int OpenLockFile(int folder, const std::string& path, std::uint32_t group, bool& created) {
  const int at = At(folder);
  const char* name = path.c_str();
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int descriptor = ::openat(at, name, kFlags);
  if (descriptor < 0 && errno == ENOENT) {
    descriptor = ::openat(at, name, kFlags | O_CREAT | O_EXCL, 0440);
    if (descriptor >= 0) {
      created = true;
      // Read access is all a lock needs: the board's group gets it, whatever the umask,
      // and nobody outside it can open the file to hold the lock.
      if ((::fchown(descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0 && errno != EPERM) ||
          ::fchmod(descriptor, 0440) != 0) {
        int saved = errno;
        ::close(descriptor);
        ::unlinkat(at, name, 0);
        errno = saved;
        return -1;
      }
    } else if (errno == EEXIST) {
      // Another run made it just now.
      descriptor = ::openat(at, name, kFlags);
    }
  }
  if (descriptor < 0) return -1;
  struct stat info{};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0 || info.st_nlink != 1) {
    return Refused(descriptor, EINVAL);
  }
  // An earlier KORVEN made its lock file readable by all; the run's own user's file
  // loses the others' read permission, so that nobody outside the board can hold it.
  if (info.st_uid == ::geteuid() && (info.st_mode & 0007) != 0) (void)::fchmod(descriptor, info.st_mode & 07770);
  return descriptor;
}

int OpenLogToLock(int folder, const std::string& name) {
#if defined(F_OFD_SETLK)
  // Read too: a rewrite in place works through this descriptor (see CallerLog::Locked).
  int descriptor = ::openat(At(folder), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return -1;
  struct stat info{};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return Refused(descriptor, EINVAL);
  return descriptor;
#else
  (void)folder;
  (void)name;
  return Unsupported(-1);
#endif
}

LockTry TryLock(int descriptor) {
  for (;;) {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return LockTry::Locked;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockTry::Held : LockTry::Failed;
  }
}

#if defined(F_OFD_SETLK)
namespace {
// The log's writers' lock: a write lock needs the file open for writing, and one of an
// open file description stays with it (not with the process, whose every close of the
// log would let go of a plain fcntl lock). The byte is far beyond any log, so no line's
// lock of its records meets it; one of the whole file does.
struct flock WritersLockRange() {
  struct flock range{};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(0x7fffffff00000000LL);
  range.l_len = 1;
  return range;
}
}  // namespace
#endif

LockTry TryWritersLock(int descriptor) {
#if defined(F_OFD_SETLK)
  struct flock range = WritersLockRange();
  for (;;) {
    if (::fcntl(descriptor, F_OFD_SETLK, &range) == 0) return LockTry::Locked;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? LockTry::Held : LockTry::Failed;
  }
#else
  (void)descriptor;
  return Unsupported(LockTry::Failed);
#endif
}

// The lock's wait sleeps in the kernel, in the blocking lock itself, so that the run
// takes the lock the moment it is let go; a timer ends the wait at the bound. Its
// signal's handler does nothing: the signal's only work is to interrupt the lock
// (EINTR). It is a signal of its own, directed at this thread, so that it meets no
// alarm of the program that started the run. Should the timer fire before the lock
// call has begun, it fires again every few milliseconds until it interrupts it.
namespace {

#if defined(SIGEV_THREAD_ID) && defined(SIGRTMIN) && defined(__linux__)
extern "C" void InterruptLockWait(int) {}

bool BlockingLock(int descriptor, bool writersOnly) {
  if (!writersOnly) return ::flock(descriptor, LOCK_EX) == 0;
#if defined(F_OFD_SETLKW)
  struct flock range = WritersLockRange();
  return ::fcntl(descriptor, F_OFD_SETLKW, &range) == 0;
#else
  errno = ENOTSUP;
  return false;
#endif
}

struct itimerspec TimerIn(std::chrono::milliseconds wait) {
  struct itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(wait.count() / 1000);
  when.it_value.tv_nsec = static_cast<long>(wait.count() % 1000) * 1000000L;
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  when.it_interval.tv_nsec = 5000000L;
  return when;
}
#endif

}  // namespace

LockTry WaitForLock(int descriptor, bool writersOnly, std::chrono::milliseconds wait) {
#if defined(SIGEV_THREAD_ID) && defined(SIGRTMIN) && defined(__linux__)
  const int signalNumber = SIGRTMIN;
  struct sigaction interrupt{};
  struct sigaction before{};
  interrupt.sa_handler = InterruptLockWait;  // no SA_RESTART: the lock call ends with EINTR
  ::sigemptyset(&interrupt.sa_mask);
  if (::sigaction(signalNumber, &interrupt, &before) != 0) return LockTry::Failed;
  struct sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signalNumber;
#if defined(sigev_notify_thread_id)
  event.sigev_notify_thread_id = ::gettid();
#else
  event._sigev_un._tid = ::gettid();
#endif
  timer_t timer{};
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    const int error = errno;
    ::sigaction(signalNumber, &before, nullptr);
    errno = error;
    return LockTry::Failed;
  }
  sigset_t unblocked;
  sigset_t maskBefore;
  ::sigemptyset(&unblocked);
  ::sigaddset(&unblocked, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &unblocked, &maskBefore);
  const struct itimerspec when = TimerIn(wait);
  LockTry result = LockTry::Failed;
  if (::timer_settime(timer, 0, &when, nullptr) == 0) {
    if (BlockingLock(descriptor, writersOnly)) {
      result = LockTry::Locked;
    } else if (errno == EINTR) {
      result = LockTry::Held;  // the timer, or another signal: the caller looks at the clock
    }
  }
  const int error = errno;
  ::timer_delete(timer);
  ::pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  // A signal of the timer's that is still pending goes with its handler.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(signalNumber, &ignore, nullptr);
  ::sigaction(signalNumber, &before, nullptr);
  errno = error;
  return result;
#else
  // No timer for this thread here: the wait looks again every few milliseconds.
  (void)wait;
  ::usleep(5000);
  return writersOnly ? TryWritersLock(descriptor) : TryLock(descriptor);
#endif
}

LeaseResult TakeLease(int descriptor, bool forWriting) {
#if defined(F_SETLEASE)
  IgnoreLeaseBreakSignal();
  if (::fcntl(descriptor, F_SETLEASE, forWriting ? F_WRLCK : F_RDLCK) == 0) return LeaseResult::Granted;
  return errno == EAGAIN || errno == EBUSY ? LeaseResult::Busy : LeaseResult::Unavailable;
#else
  (void)descriptor;
  (void)forWriting;
  return Unsupported(LeaseResult::Unavailable);
#endif
}

bool LeaseUndisturbed(int descriptor) {
#if defined(F_GETLEASE)
  // While another program waits for the file, the lease reads as what it is to become.
  int held = ::fcntl(descriptor, F_GETLEASE);
  return held == F_RDLCK || held == F_WRLCK;
#else
  (void)descriptor;
  return false;
#endif
}

namespace {

struct timespec TimeSpecOf(std::chrono::microseconds wait) {
  struct timespec span{};
  span.tv_sec = static_cast<time_t>(wait.count() / 1000000);
  span.tv_nsec = static_cast<long>(wait.count() % 1000000) * 1000L;
  return span;
}

}  // namespace

// The system tells the holder of a lease that an open broke it by a signal: set to a
// real-time signal of its own and held back, it is waited for here, so that the run
// sleeps until the break or the end of the wait instead of looking again and again.
// Where that cannot be had, the run sleeps for the wait.
void AwaitLeaseBreak(int descriptor, std::chrono::microseconds wait) {
#if defined(F_SETSIG) && defined(SIGRTMIN)
  const int signalNumber = SIGRTMIN + 1;
  sigset_t breaks;
  sigset_t maskBefore;
  ::sigemptyset(&breaks);
  ::sigaddset(&breaks, signalNumber);
  if (::pthread_sigmask(SIG_BLOCK, &breaks, &maskBefore) == 0) {
    const struct timespec now{};
    if (::fcntl(descriptor, F_SETSIG, signalNumber) == 0) {
      while (::sigtimedwait(&breaks, nullptr, &now) > 0) {
      }
      // A break before the signal was set was told by the default one, which is ignored.
      if (LeaseUndisturbed(descriptor)) {
        const struct timespec until = TimeSpecOf(wait);
        (void)::sigtimedwait(&breaks, nullptr, &until);  // the break, the end, or another signal
      }
      (void)::fcntl(descriptor, F_SETSIG, 0);
      while (::sigtimedwait(&breaks, nullptr, &now) > 0) {
      }
      ::pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
      return;
    }
    ::pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  }
#else
  (void)descriptor;
#endif
  const struct timespec sleep = TimeSpecOf(wait);
  ::nanosleep(&sleep, nullptr);
}

void ReleaseLease(int descriptor) {
#if defined(F_SETLEASE)
  (void)::fcntl(descriptor, F_SETLEASE, F_UNLCK);
#else
  (void)descriptor;
#endif
}

// A line's open waits while a write lease is held; without one nothing makes it wait,
// so the log is cut only under one (without one it is left as it is).
bool CutNeedsLease() { return true; }

std::chrono::milliseconds LeaseBreakTime() {
#if defined(__linux__)
  // Whole seconds; 0 has the system end a broken lease at once.
  static const std::chrono::milliseconds seconds = [] {
    const std::string text = TextOfFile("/proc/sys/fs/lease-break-time").value_or(std::string());
    long value = 0;
    for (std::size_t i = 0; i < text.size() && i < 31 && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    return std::chrono::milliseconds(std::min(value, 3600L) * 1000);
  }();
  return seconds;
#else
  return std::chrono::milliseconds(0);
#endif
}

// A time_t of 32 bits ends on 19 January 2038, long before the last date a record holds
// (2107): the build asks a 32-bit C library for 64 bits (_TIME_BITS, see CMakeLists.txt).
CalendarDate LocalDateAt(std::int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&at, &local);
  return {static_cast<std::uint16_t>(local.tm_mday), static_cast<std::uint16_t>(local.tm_mon + 1),
          static_cast<std::uint16_t>(local.tm_year + 1900)};
}

bool IsTerminal(int descriptor) { return ::isatty(descriptor) == 1; }
int CreateNewFile(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
}  // namespace system

bool IsPathSeparator(char c) { return c == '/'; }
std::size_t DrivePrefixLength(std::string_view) { return 0; }
bool FileStatus::IsRegular() const { return S_ISREG(Mode); }
bool FileStatus::IsSymbolicLink() const { return S_ISLNK(Mode); }
bool FileStatus::IsDirectory() const { return S_ISDIR(Mode); }

void PrepareProcess() {
  // One look at all three: a poll that waits for nothing marks a closed one POLLNVAL.
  // Some systems mark a device so as well, so that is asked again one by one.
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const bool looked = ::poll(standard, 3, 0) >= 0;
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    if (looked && (standard[descriptor].revents & POLLNVAL) == 0) continue;
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, the lower ones being open by now. It stays
    // open for the whole run.
    ::open("/dev/null", O_RDWR | O_NOCTTY);
  }
  ::signal(SIGXFSZ, SIG_IGN);
  // A display file or console whose reader went away fails its write with an error line
  // instead of ending the run without one.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace korven
