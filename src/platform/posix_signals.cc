// SPDX-License-Identifier: MIT
// The signals that end a run on a POSIX system (SIGTERM, SIGINT, SIGHUP): while a name
// is guarded, the handler removes it before the signal ends the process, so that no
// half-written file is left behind; a step that must not stop half-way holds them back.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/system.h"

namespace korven::system {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What the signal handler removes, read only by the handler. A slot is filled before it
// is marked used and marked free before it is filled again, each step ordered against
// the handler (which runs on this same thread) by a signal fence: no signal needs to be
// held back for it. A few at a time: both display files' new ones. A name is one in its
// folder (the new files' "KRV" names), so a slot is short. No member has an
// initializer: the table is zeros from the start (a free slot).
struct Guarded {
  char Path[256];
  int Directory;  // set with the name
  volatile sig_atomic_t Used;
};
Guarded guardedNames[4];
bool handlersInstalled = false;
sigset_t heldSignals;
sigset_t signalsBeforeHold;
int holdDepth = 0;

extern "C" void RemoveGuardedAndEnd(int signalNumber) {
  RemoveGuardedNames();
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

}  // namespace

void RemoveGuardedNames() {
  for (const Guarded& name : guardedNames) {
    if (name.Used) ::unlinkat(name.Directory, name.Path, 0);
  }
}

void GuardName(int folder, const std::string& name) {
  if (name.size() >= sizeof guardedNames[0].Path) return;
  InstallHandlers();
  for (Guarded& slot : guardedNames) {
    if (slot.Used) continue;
    std::memcpy(slot.Path, name.c_str(), name.size() + 1);
    slot.Directory = folder == kWorkingDirectory ? AT_FDCWD : folder;
    std::atomic_signal_fence(std::memory_order_release);
    slot.Used = 1;
    break;
  }
}

// By its name alone: the folder may have been opened anew since.
void ForgetGuardedName(int, const std::string& name) {
  for (Guarded& slot : guardedNames) {
    if (slot.Used && name == slot.Path) {
      slot.Used = 0;
      std::atomic_signal_fence(std::memory_order_release);
      break;
    }
  }
}

void HoldEndingSignals() {
  if (holdDepth++ > 0) return;
  heldSignals = EndingSignalSet();
  ::sigprocmask(SIG_BLOCK, &heldSignals, &signalsBeforeHold);
}

void ReleaseEndingSignals() {
  if (holdDepth == 0 || --holdDepth > 0) return;
  ::sigprocmask(SIG_SETMASK, &signalsBeforeHold, nullptr);
}

bool EndingSignalPending() {
  sigset_t pending;
  ::sigemptyset(&pending);
  if (::sigpending(&pending) != 0) return false;
  for (int signalNumber : kEndingSignals) {
    if (::sigismember(&pending, signalNumber) == 1) return true;
  }
  return false;
}

}  // namespace korven::system
