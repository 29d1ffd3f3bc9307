// SPDX-License-Identifier: MIT
// The signals that end a run on a POSIX system (SIGTERM, SIGINT, SIGHUP): while a name
// is guarded, the handler removes it before the signal ends the process, so that no
// half-written file is left behind; a step that must not stop half-way holds them back.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/system.h"

namespace korven::system {

namespace {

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

}  // namespace

void GuardName(int folder, const std::string& name) {
  if (name.size() >= sizeof guardedPath) return;
  HoldEndingSignals();
  InstallHandlers();
  std::memcpy(guardedPath, name.c_str(), name.size() + 1);
  guardedDirectory = folder == kWorkingDirectory ? AT_FDCWD : folder;
  guarded = 1;
  ReleaseEndingSignals();
}

void ForgetGuardedName() {
  HoldEndingSignals();
  guarded = 0;
  ReleaseEndingSignals();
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

}  // namespace korven::system
