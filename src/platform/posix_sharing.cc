// SPDX-License-Identifier: MIT
// The parts of the platform that let KORVEN share the caller log with the board and
// with other KORVEN runs, on a POSIX system: its own lock, leases, the new log's
// ownership, the number of the process, and the signals that must not leave a
// half-written file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace korven {

namespace {

// The signals by which a sysop or the system ends a run before its time.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What the signal handler removes: set and cleared only while the signals are held
// back, read only by the handler.
char guardedPath[4096];
volatile sig_atomic_t guarded = 0;
int guardedDirectory = AT_FDCWD;
bool handlersInstalled = false;
sigset_t heldSignals;
sigset_t signalsBeforeHold;
int holdDepth = 0;

extern "C" void RemoveGuardedAndEnd(int signalNumber) {
  if (guarded) ::unlinkat(guardedDirectory, guardedPath, 0);
  // Ends the process as the signal would have, so that the caller sees why.
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

sigset_t EndingSignalSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signalNumber : kEndingSignals) ::sigaddset(&set, signalNumber);
  return set;
}

void InstallHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  for (int signalNumber : kEndingSignals) {
    struct sigaction current{};
    ::sigaction(signalNumber, nullptr, &current);
    // A signal the run was started to ignore (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action{};
    action.sa_handler = RemoveGuardedAndEnd;
    action.sa_mask = EndingSignalSet();
    ::sigaction(signalNumber, &action, nullptr);
  }
}

// A process that holds a lease is told by SIGIO when another one wants the file; by
// default that signal would end the run. KORVEN looks at the lease itself instead.
void IgnoreLeaseBreakSignal() {
  struct sigaction current{};
  ::sigaction(SIGIO, nullptr, &current);
  if (current.sa_handler == SIG_DFL) ::signal(SIGIO, SIG_IGN);
}

#if defined(__linux__)
// The names of a file's extended attributes, or nullopt when they cannot be listed.
std::optional<std::vector<std::string>> AttributeNames(int descriptor) {
  std::string names;
  for (;;) {
    ssize_t size = ::flistxattr(descriptor, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? std::optional<std::vector<std::string>>(std::vector<std::string>{}) : std::nullopt;
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) return std::vector<std::string>{};
    ssize_t got = ::flistxattr(descriptor, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  std::vector<std::string> list;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) list.emplace_back(names.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

std::optional<std::string> AttributeValue(int descriptor, const std::string& name) {
  std::string value;
  for (;;) {
    ssize_t size = ::fgetxattr(descriptor, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    ssize_t got = ::fgetxattr(descriptor, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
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
#else
// Elsewhere the attributes are not looked at (see README).
bool CopyAttributes(int, int) { return true; }
#endif

}  // namespace



bool Platform::CopyOwnership(File& file, File& from, const FileStatus& status) {
  if (Injected(Operation::Permissions)) return false;
  int descriptor = file.descriptor_;
  if (::fchown(descriptor, static_cast<uid_t>(status.Owner), static_cast<gid_t>(status.Group)) != 0) return false;
  if (::fchmod(descriptor, static_cast<mode_t>(status.Mode & 07777)) != 0) return false;
  if (!CopyAttributes(from.descriptor_, descriptor)) return false;
  // The system may quietly drop a bit (set-group-ID for a group the run is not in).
  struct stat info{};
  if (::fstat(descriptor, &info) != 0) return false;
  if (info.st_uid != status.Owner || info.st_gid != status.Group || (info.st_mode & 07777) != (status.Mode & 07777)) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool Platform::KeepAccess(File& file, const FileStatus& status) {
  if (Injected(Operation::Permissions)) return false;
  const int descriptor = file.descriptor_;
  // The owner only where the system allows it (root's run, or the owner's own).
  if (::fchown(descriptor, static_cast<uid_t>(status.Owner), static_cast<gid_t>(status.Group)) != 0 &&
      ::fchown(descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(status.Group)) != 0) {
    return false;
  }
  if (::fchmod(descriptor, static_cast<mode_t>(status.Mode & 07777)) != 0) return false;
  struct stat info{};
  if (::fstat(descriptor, &info) != 0) return false;
  if (info.st_gid != status.Group || (info.st_mode & 07777) != (status.Mode & 07777)) {
    errno = EPERM;
    return false;
  }
  return true;
}

File Platform::OpenLockFile(std::string_view path, std::uint32_t group, bool& created) {
  File file;
  file.name_ = ShownName(path);
  file.systemName_ = FileName(path);
  created = false;
  if (Injected(Operation::Open)) return file;
  const int folder = SystemDirectory();
  const char* name = file.systemName_.c_str();
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int descriptor = ::openat(folder, name, kFlags);
  if (descriptor < 0 && errno == ENOENT) {
    descriptor = ::openat(folder, name, kFlags | O_CREAT | O_EXCL, 0440);
    if (descriptor >= 0) {
      created = true;
      // Read access is all a lock needs: the board's group gets it, whatever the umask,
      // and nobody outside it can open the file to hold the lock.
      if ((::fchown(descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0 && errno != EPERM) ||
          ::fchmod(descriptor, 0440) != 0) {
        int saved = errno;
        ::close(descriptor);
        ::unlinkat(folder, name, 0);
        errno = saved;
        return file;
      }
    } else if (errno == EEXIST) {
      // Another run made it just now.
      descriptor = ::openat(folder, name, kFlags);
    }
  }
  if (descriptor < 0) return file;
  struct stat info{};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0 || info.st_nlink != 1) {
    ::close(descriptor);
    errno = EINVAL;
    return file;
  }
  // An earlier KORVEN made its lock file readable by all; the run's own user's file
  // loses the others' read permission, so that nobody outside the board can hold it.
  if (info.st_uid == ::geteuid() && (info.st_mode & 0007) != 0) (void)::fchmod(descriptor, info.st_mode & 07770);
  file.descriptor_ = descriptor;
  return file;
}

File Platform::OpenDirectory(std::string_view path) {
  File file;
  file.name_ = ShownName(path);
  if (Injected(Operation::Open)) return file;
  file.descriptor_ = ::openat(SystemDirectory(), FileName(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return file;
}

LockResult Platform::LockExclusive(File& file, std::chrono::milliseconds wait) {
  if (Injected(Operation::Lock)) return LockResult::Unavailable;
  const auto deadline = Now() + wait;
  for (;;) {
    if (::flock(file.descriptor_, LOCK_EX | LOCK_NB) == 0) return LockResult::Locked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockResult::Unavailable;
    if (Now() >= deadline) return LockResult::TimedOut;
    Pause(std::chrono::milliseconds(5));
  }
}

LeaseResult Platform::TakeLease(File& file, bool forWriting) {
  if (Injected(Operation::Lease)) return LeaseResult::Unavailable;
#if defined(F_SETLEASE)
  IgnoreLeaseBreakSignal();
  if (::fcntl(file.descriptor_, F_SETLEASE, forWriting ? F_WRLCK : F_RDLCK) == 0) return LeaseResult::Granted;
  return errno == EAGAIN || errno == EBUSY ? LeaseResult::Busy : LeaseResult::Unavailable;
#else
  (void)file;
  (void)forWriting;
  errno = ENOTSUP;
  return LeaseResult::Unavailable;
#endif
}

bool Platform::LeaseUndisturbed(File& file) {
#if defined(F_GETLEASE)
  // While another program waits for the file, the lease reads as what it is to become.
  int held = ::fcntl(file.descriptor_, F_GETLEASE);
  return held == F_RDLCK || held == F_WRLCK;
#else
  (void)file;
  return false;
#endif
}

void Platform::ReleaseLease(File& file) {
#if defined(F_SETLEASE)
  (void)::fcntl(file.descriptor_, F_SETLEASE, F_UNLCK);
#else
  (void)file;
#endif
}



std::uint32_t Platform::ProcessNumber() const { return static_cast<std::uint32_t>(::getpid()); }

void Platform::GuardTemporary(std::string_view path) {
  std::string name = FileName(path);
  if (name.size() >= sizeof guardedPath) return;
  HoldSignals();
  InstallHandlers();
  std::memcpy(guardedPath, name.c_str(), name.size() + 1);
  guardedDirectory = SystemDirectory();
  guarded = 1;
  ReleaseSignals();
}

void Platform::ForgetTemporary() {
  HoldSignals();
  guarded = 0;
  ReleaseSignals();
}

void Platform::HoldSignals() {
  if (holdDepth++ > 0) return;
  heldSignals = EndingSignalSet();
  ::sigprocmask(SIG_BLOCK, &heldSignals, &signalsBeforeHold);
}

void Platform::ReleaseSignals() {
  if (holdDepth == 0 || --holdDepth > 0) return;
  ::sigprocmask(SIG_SETMASK, &signalsBeforeHold, nullptr);
}

}  // namespace korven
