// SPDX-License-Identifier: MIT
// The console's Ctrl-C, Ctrl-Break and close on Windows, which end a run: while a name
// is guarded, the handler removes it first, so that no half-written file is left behind.
// The handler runs on a thread of its own: it takes the same lock as a step that holds
// the ending events back, and so waits for it.
#include <cstring>

#include "platform/system.h"
#include "platform/windows_system.h"

namespace korven::system {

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

}  // namespace

namespace {

// The handler removes the file by its full name: it may come at any point.
std::wstring FullName(int folder, const std::string& name) {
  std::wstring path = windows::SystemPath(folder, name);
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

}  // namespace korven::system
