// SPDX-License-Identifier: MIT
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace korven {

namespace {
constexpr int kStandardDescriptors = 3;
constexpr const char* kNullDevice = "/dev/null";
}  // namespace

void PrepareProcess() {
  // One look at all three: a poll that waits for nothing marks a closed one POLLNVAL.
  // Some systems mark a device so as well, so that is asked again one by one.
  pollfd standard[kStandardDescriptors] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const bool looked = ::poll(standard, kStandardDescriptors, 0) >= 0;
  for (int descriptor = 0; descriptor < kStandardDescriptors; ++descriptor) {
    if (looked && (standard[descriptor].revents & POLLNVAL) == 0) continue;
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
