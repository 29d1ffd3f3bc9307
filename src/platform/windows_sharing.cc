// SPDX-License-Identifier: MIT
// The parts of the platform that let KORVEN share the caller log with the board and
// with other KORVEN runs, on Windows: its own lock (LockFileEx on KORVEN.LCK), the new
// log's security descriptor, the number of the process, and the console's Ctrl-C,
// Ctrl-Break and close, which must not leave a half-written file behind. Windows has
// no leases: the rewrite watches the log instead, as on other systems without them.
#include <aclapi.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows_system.h"

namespace korven {

namespace {

using windows::Failed;
using windows::HandleOf;

// What the console handler removes. The handler runs on a thread of its own: it takes
// the same lock as a step that holds the ending events back, and so waits for it.
CRITICAL_SECTION guard;
INIT_ONCE guardMade = INIT_ONCE_STATIC_INIT;
wchar_t guardedPath[MAX_PATH * 4];
bool guarded = false;
bool handlerInstalled = false;

BOOL CALLBACK MakeGuard(PINIT_ONCE, PVOID, PVOID*) {
  ::InitializeCriticalSection(&guard);
  return TRUE;
}

void EnterGuard() {
  ::InitOnceExecuteOnce(&guardMade, MakeGuard, nullptr, nullptr);
  ::EnterCriticalSection(&guard);
}

void LeaveGuard() { ::LeaveCriticalSection(&guard); }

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
  EnterGuard();
  // The run's own handle was opened with delete sharing: the file goes when it closes.
  if (guarded) ::DeleteFileW(guardedPath);
  guarded = false;
  LeaveGuard();
  // Ends the process as the event would have.
  return FALSE;
}

}  // namespace

bool Platform::CopyOwnership(File& file, File& from, const FileStatus& status) {
  (void)status;
  if (Injected(Operation::Permissions)) return false;
  // Who may use the log is said by its access control list: the new log gets the old
  // one's, instead of the one the folder would give a new file.
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ::GetSecurityInfo(HandleOf(from.descriptor_), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &access, nullptr, &descriptor);
  if (error == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    // A list of its own stays the file's own; one inherited from the folder keeps
    // following the folder.
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
    error = ::SetSecurityInfo(HandleOf(file.descriptor_), SE_FILE_OBJECT, what, nullptr, nullptr, access, nullptr);
    ::LocalFree(descriptor);
  }
  if (error != ERROR_SUCCESS) {
    errno = windows::ErrnoOf(error);
    return false;
  }
  return true;
}

bool Platform::KeepAccess(File&, const FileStatus&) { return !Injected(Operation::Permissions); }

File Platform::OpenLockFile(std::string_view path, std::uint32_t, bool& created) {
  File file;
  file.name_ = ShownName(path);
  file.systemName_ = FileName(path);
  created = false;
  if (Injected(Operation::Open)) return file;
  // Read access is all a lock needs, so every user of the board can take it; who may
  // open the file is the folder's access control list's to say.
  const std::wstring name = windows::SystemPath(SystemDirectory(), file.systemName_);
  HANDLE handle = windows::OpenShared(name, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    handle = windows::OpenShared(name, GENERIC_READ, CREATE_NEW);
    created = handle != INVALID_HANDLE_VALUE;
    if (!created && ::GetLastError() == ERROR_FILE_EXISTS) handle = windows::OpenShared(name, GENERIC_READ, OPEN_EXISTING);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || ::GetFileInformationByHandle(handle, &info) == 0 ||
      info.nFileSizeLow != 0 || info.nFileSizeHigh != 0 || info.nNumberOfLinks != 1) {
    ::CloseHandle(handle);
    errno = EINVAL;
    return file;
  }
  file.descriptor_ = windows::DescriptorOf(handle);
  return file;
}

File Platform::OpenDirectory(std::string_view path) {
  File file;
  file.name_ = ShownName(path);
  if (Injected(Operation::Open)) return file;
  HANDLE handle = windows::OpenShared(windows::SystemPath(SystemDirectory(), FileName(path)), GENERIC_READ,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return file;
  }
  file.descriptor_ = windows::DescriptorOf(handle);
  return file;
}

LockResult Platform::LockExclusive(File& file, std::chrono::milliseconds wait) {
  if (Injected(Operation::Lock)) return LockResult::Unavailable;
  const auto deadline = Now() + wait;
  for (;;) {
    // The first byte stands for the whole file; the system lets go of it when the
    // handle is closed or the process ends.
    OVERLAPPED first{};
    if (::LockFileEx(HandleOf(file.descriptor_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &first) != 0) {
      return LockResult::Locked;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING) {
      Failed();
      return LockResult::Unavailable;
    }
    if (Now() >= deadline) return LockResult::TimedOut;
    Pause(std::chrono::milliseconds(5));
  }
}

LeaseResult Platform::TakeLease(File& file, bool forWriting) {
  (void)file;
  (void)forWriting;
  if (!Injected(Operation::Lease)) errno = ENOTSUP;
  return LeaseResult::Unavailable;
}

bool Platform::LeaseUndisturbed(File& file) {
  (void)file;
  return false;
}

void Platform::ReleaseLease(File& file) { (void)file; }

std::uint32_t Platform::ProcessNumber() const { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

void Platform::GuardTemporary(std::string_view path) {
  // The handler removes the file by its full name: it may come at any point.
  std::wstring name = windows::SystemPath(SystemDirectory(), FileName(path));
  std::wstring full(MAX_PATH * 4, L'\0');
  DWORD length = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= sizeof guardedPath / sizeof guardedPath[0]) return;
  EnterGuard();
  if (!handlerInstalled) handlerInstalled = ::SetConsoleCtrlHandler(RemoveGuardedAndEnd, TRUE) != 0;
  std::memcpy(guardedPath, full.c_str(), (length + 1) * sizeof(wchar_t));
  guarded = true;
  LeaveGuard();
}

void Platform::ForgetTemporary() {
  EnterGuard();
  guarded = false;
  LeaveGuard();
}

void Platform::HoldSignals() { EnterGuard(); }

void Platform::ReleaseSignals() { LeaveGuard(); }

}  // namespace korven
