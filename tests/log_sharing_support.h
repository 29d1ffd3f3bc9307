// SPDX-License-Identifier: MIT
// What the log-sharing tests (sharing_test.cc, sharing_posix_test.cc) share: a board whose log
// a run prunes, the run's operations that touch the log, and a line of the board that
// appends to the log as the board does.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // major, minor
#endif
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace korven::testing {

// 60 calls, the first 20 of them ten days old: a run drops 19 and keeps the one it
// stops at.
inline std::string PrunableLog() { return BoardLog(60, 20, kToday); }
inline std::string PrunedLog() { return PrunableLog().substr(19 * kRecordSize); }

// A run on such a board replaces both display files before it touches the log, each
// with one permission step, one flush and one rename: the log's own steps come after.
constexpr std::uint64_t kLogsRename = 3;
constexpr std::uint64_t kLogsPermissions = 3;

inline void PrepareBoard(const TempDir& dir, const std::string& log) {
  dir.Write("KORVEN.CFG", StandardConfig());
  dir.Write(kLogFile, log);
}

#ifdef _WIN32
// How a line of the board opens the log: the C runtime shares it for reading and
// writing, not for deleting or renaming.
constexpr int kLineOpen = O_WRONLY | O_APPEND | O_BINARY | O_NOINHERIT;
#else
constexpr int kLineOpen = O_WRONLY | O_APPEND | O_CLOEXEC;
#endif

// A line of the board that has the log open for appending, as the board opens it.
class Line {
 public:
  explicit Line(const std::string& path) : descriptor_(::open(path.c_str(), kLineOpen)) {
    EXPECT_GE(descriptor_, 0) << path;
  }
  ~Line() { Close(); }
  void Append(const std::string& record) {
    EXPECT_EQ(::write(descriptor_, record.data(), static_cast<unsigned>(record.size())), static_cast<int>(record.size()));
  }
  void Close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_;
};

inline bool LeasesWorkIn(const TempDir& dir) {
#ifdef _WIN32
  (void)dir;
  return false;
#else
  std::string path = dir.Path("lease-probe");
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  bool works = ::fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0;
  ::close(descriptor);
  ::unlink(path.c_str());
  return works;
#endif
}

// Where the rewrite in place cuts the log only under a write lease (see
// Platform::CutNeedsLease): everywhere but Windows, which has no leases.
#ifdef _WIN32
constexpr bool kCutNeedsLease = false;
#else
constexpr bool kCutNeedsLease = true;
#endif

inline std::uint64_t InodeOf(const std::string& path) { return FileNumber(path); }

#ifndef _WIN32
// The locks and leases the kernel lists for a file (Linux's /proc/locks), each as
// "1: -> FLOCK  ADVISORY  WRITE 4462 fe:00:12862094 0 EOF": a waiter has "->"; then the
// kind, the state (a lease's BREAKING while an open waits for it), the access and the
// process. The file is told by its device and inode, as the list writes them. A read
// of the list is not one picture: when locks come and go between its pieces, an entry
// may be listed twice. nullopt where the list cannot be read.
struct KernelLock {
  bool Waiting = false;
  std::string Kind, State, Access, Process;
};
inline std::optional<std::vector<KernelLock>> KernelLocksOf(const std::string& path) {
  struct stat info{};
  std::ifstream list("/proc/locks");
  if (::stat(path.c_str(), &info) != 0 || !list) return std::nullopt;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::vector<KernelLock> locks;
  for (std::string line; std::getline(list, line);) {
    std::istringstream words(line);
    std::string position, where;
    KernelLock lock;
    words >> position >> lock.Kind;
    lock.Waiting = lock.Kind == "->";
    if (lock.Waiting) words >> lock.Kind;
    words >> lock.State >> lock.Access >> lock.Process >> where;
    if (where == file) locks.push_back(std::move(lock));
  }
  return locks;
}

// How many processes the kernel keeps asleep in a lock of the file, of the kind given
// ("FLOCK"; any kind when empty), each counted once. -1 where the list cannot be read.
inline int LockWaitersOf(const std::string& path, std::string_view kind = {}) {
  std::optional<std::vector<KernelLock>> locks = KernelLocksOf(path);
  if (!locks) return -1;
  std::set<std::string> waiters;
  for (const KernelLock& lock : *locks) {
    if (lock.Waiting && (kind.empty() || lock.Kind == kind)) waiters.insert(lock.Process);
  }
  return static_cast<int>(waiters.size());
}

// True once the kernel holds an open of the file back for a lease on it.
inline bool LeaseBreaking(const std::string& path) {
  std::optional<std::vector<KernelLock>> locks = KernelLocksOf(path);
  return locks && std::any_of(locks->begin(), locks->end(),
                              [](const KernelLock& lock) { return lock.Kind == "LEASE" && lock.State == "BREAKING"; });
}
#endif

}  // namespace korven::testing
