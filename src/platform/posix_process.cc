// SPDX-License-Identifier: MIT
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace korven {

namespace {
constexpr int kStandardDescriptors = 3;
constexpr const char* kNullDevice = "/dev/null";
}  // namespace

void PrepareProcess() {
  for (int descriptor = 0; descriptor < kStandardDescriptors; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, the lower ones being open by now. It stays
    // open for the whole run.
    ::open(kNullDevice, O_RDWR | O_NOCTTY);
  }
  ::signal(SIGXFSZ, SIG_IGN);
  // A display file or console whose reader went away fails its write with an error line
  // instead of ending the run without one.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace korven
