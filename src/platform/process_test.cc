// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korven {
namespace {

// In a child, so that the test process keeps its own descriptors and signals. The
// child's exit status says what went wrong: 0 all well, 10 + n descriptor n is not the
// null device, 20 SIGXFSZ is not ignored, 30 an open descriptor was replaced.
int PrepareInChild(bool closeAll) {
  pid_t child = ::fork();
  if (child == 0) {
    struct stat null{};
    if (::stat("/dev/null", &null) != 0) ::_exit(99);
    // Descriptor 0 stays open on a file of its own when only 1 and 2 are closed.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0 || ::dup2(pipeEnds[0], 0) != 0) ::_exit(98);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    for (int descriptor = closeAll ? 0 : 1; descriptor < 3; ++descriptor) ::close(descriptor);
    PrepareProcess();
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
      struct stat info{};
      if (::fstat(descriptor, &info) != 0) ::_exit(10 + descriptor);
      bool isNull = S_ISCHR(info.st_mode) && info.st_rdev == null.st_rdev;
      if (descriptor == 0 && !closeAll) {
        if (!S_ISFIFO(info.st_mode)) ::_exit(30);
      } else if (!isNull) {
        ::_exit(10 + descriptor);
      }
      if ((::fcntl(descriptor, F_GETFL) & O_ACCMODE) != O_RDWR && (descriptor != 0 || closeAll)) ::_exit(10 + descriptor);
    }
    struct sigaction action{};
    if (::sigaction(SIGXFSZ, nullptr, &action) != 0 || action.sa_handler != SIG_IGN) ::_exit(20);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PrepareProcessTest, ClosedStandardDescriptorsOpenOnTheNullDevice) {
  EXPECT_EQ(PrepareInChild(true), 0);
  EXPECT_EQ(PrepareInChild(false), 0);
}

}  // namespace
}  // namespace korven
