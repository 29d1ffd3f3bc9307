// SPDX-License-Identifier: MIT
// The Platform's part in sharing the caller log with the board and with other KORVEN
// runs, the same on every system: the new log's ownership, the lock and its wait,
// leases, the process number and the guard against the signals that end a run. Each
// operation counts and may be failed by a test here; the system's calls are in system.h.
#include <cerrno>
#include <chrono>
#include <span>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

bool Platform::CopyOwnership(File& file, File& from, const FileStatus& status) {
  return !Injected(Operation::Permissions) && system::CopyOwnership(file.descriptor_, from.descriptor_, status);
}

bool Platform::KeepAccess(File& file, const FileStatus& status) {
  return !Injected(Operation::Permissions) && system::KeepAccess(file.descriptor_, status);
}

bool Platform::KeepAccess(File& file, const FileStatus& status, std::string_view replaced) {
  if (Injected(Operation::Permissions)) return false;
  // The list first: the owner, the group and the bits are then set over it as the
  // replaced file has them.
  return system::KeepAccessList(file.descriptor_, options_.Directory, FileName(replaced), status) &&
         system::KeepAccess(file.descriptor_, status);
}

std::optional<FileWriters> Platform::WritersOf(File& file) { return system::WritersOf(file.descriptor_); }
std::optional<bool> Platform::HoldsGroup(std::uint32_t group) const { return system::HoldsGroup(group); }

bool Platform::CopyAccessList(File& file, File& from) {
  return !Injected(Operation::Permissions) && system::CopyAccessList(file.descriptor_, from.descriptor_);
}

File Platform::OpenLockFile(std::string_view path, std::uint32_t group, bool& created) {
  File file = Unopened(path);
  created = false;
  if (Injected(Operation::Open)) return file;
  file.descriptor_ = system::OpenLockFile(options_.Directory, file.systemName_, group, created);
  return file;
}

File Platform::OpenLogToLock(std::string_view path) {
  File file;
  file.name_ = ShownName(path);
  if (Injected(Operation::Open)) return file;
  file.descriptor_ = system::OpenLogToLock(options_.Directory, FileName(path));
  return file;
}

LockResult Platform::Lock(File& file, std::chrono::milliseconds wait, bool writersOnly) {
  if (Injected(Operation::Lock)) return LockResult::Unavailable;
  const auto deadline = Now() + wait;
  system::LockTry attempt = writersOnly ? system::TryWritersLock(file.descriptor_) : system::TryLock(file.descriptor_);
  for (;;) {
    if (attempt == system::LockTry::Locked) return LockResult::Locked;
    if (attempt == system::LockTry::Failed) return LockResult::Unavailable;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now());
    if (left.count() <= 0) return LockResult::TimedOut;
    // The run waits here, as long as the other holds the lock (see system::WaitForLock).
    (void)Injected(Operation::Pause);
    attempt = system::WaitForLock(file.descriptor_, writersOnly, left);
  }
}

LeaseResult Platform::TakeLease(File& file, bool forWriting) {
  if (Injected(Operation::Lease)) return LeaseResult::Unavailable;
  return system::TakeLease(file.descriptor_, forWriting);
}

bool Platform::LeaseUndisturbed(File& file) { return system::LeaseUndisturbed(file.descriptor_); }
void Platform::ReleaseLease(File& file) { system::ReleaseLease(file.descriptor_); }

void Platform::AwaitLeaseBreak(File& file, std::chrono::microseconds wait) {
  (void)Injected(Operation::Pause);
  system::AwaitLeaseBreak(file.descriptor_, wait);
}

std::uint32_t Platform::ProcessNumber() const {
  if (processNumber_ == 0) processNumber_ = system::ProcessNumber();
  return processNumber_;
}

std::uint32_t Platform::UnforeseenNumber() const {
  std::uint32_t number = 0;
  if (system::RandomBytes(std::span(reinterpret_cast<unsigned char*>(&number), sizeof number))) return number;
  const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return static_cast<std::uint32_t>(ticks ^ (ticks >> 32)) * 2654435761u + ProcessNumber();
}

void Platform::GuardTemporary(std::string_view path) { system::GuardName(options_.Directory, FileName(path)); }
void Platform::ForgetTemporary(std::string_view path) { system::ForgetGuardedName(options_.Directory, FileName(path)); }
void Platform::HoldSignals() { system::HoldEndingSignals(); }
void Platform::ReleaseSignals() { system::ReleaseEndingSignals(); }
bool Platform::EndingSignalPending() const { return system::EndingSignalPending(); }
bool Platform::CutNeedsLease() const { return system::CutNeedsLease(); }

std::chrono::milliseconds Platform::LeaseBreakTime() const {
  if (options_.Waits.LeaseBreak) return *options_.Waits.LeaseBreak;
  return system::LeaseBreakTime();
}

}  // namespace korven
