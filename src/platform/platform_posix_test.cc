// SPDX-License-Identifier: MIT
// The platform on what only POSIX systems have: mapped files cut short under a run,
// named pipes and devices beside the board's files, a pseudo-terminal's locale, the
// folders a run by root followed before it became the board's user.
#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include "config/locate.h"
#include "log_sharing_support.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::LockWaitersOf;
using testing::TempDir;

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// A file of three pages and a half, each byte telling where it lies.
std::string ThreePagesAndAHalf() {
  std::string bytes(3 * kPage + kPage / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST(FileMemoryTest, AMappedFileIsLetGoOfWithItsBytesInPlace) {
  TempDir dir;
  const std::string bytes = ThreePagesAndAHalf();
  dir.Write("log.bbs", bytes);
  testing::PlatformOn harness(dir);
  Platform& platform = *harness;
  File file = platform.OpenForReadingOrEnd("log.bbs");
  std::optional<FileMemory> memory = platform.MapForReadingOrEnd(file, bytes.size());
  ASSERT_TRUE(memory && memory->IsFileMapping());
  platform.CloseOrEnd(file);
  const char* address = memory->Data();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(address) % kPage, 0u);
  EXPECT_TRUE(testing::SameBytes(std::string_view(address, memory->Size()), bytes));

  // The mapping holds the file open: a write lease, which needs the file alone, waits.
  File update = platform.OpenForUpdateOrEnd("log.bbs");
  LeaseResult whileMapped = platform.TakeLease(update, true);
  if (whileMapped == LeaseResult::Unavailable) GTEST_SKIP() << "no leases on this file system";
  EXPECT_EQ(whileMapped, LeaseResult::Busy);

  platform.LetGoOfFileOrEnd(*memory);
  EXPECT_FALSE(memory->IsFileMapping());
  EXPECT_EQ(memory->Data(), address);
  EXPECT_EQ(platform.TakeLease(update, true), LeaseResult::Granted);
  platform.ReleaseLease(update);
  // The file is the run's to rewrite now; the bytes stay as they were loaded.
  ASSERT_EQ(::truncate(dir.Path("log.bbs").c_str(), 0), 0);
  EXPECT_TRUE(testing::SameBytes(std::string_view(address, memory->Size()), bytes));
  platform.CloseOrEnd(update);
  memory.reset();
  EXPECT_EQ(harness.ErrorOutput(), "");
}

// A cut of the file under the mapping: the bytes before the cut read as they were, and
// the first touch of a page past it ends the process there, with the error line and
// exit code 100, whatever touches it: a read, the copy that lets go of the file, the
// system writing the bytes out (which fails with EFAULT rather than faulting). Nothing
// after that touch runs, so nothing is made of bytes that are gone. The touch is made
// in a child process, which the end takes with it.
TEST(FileMemoryTest, ATouchPastACutUnderTheMappingEndsTheRunThere) {
  enum class Touch { Read, LetGo, WriteOut };
  const struct {
    const char* Where;
    Touch By;
  } cases[] = {{"a read", Touch::Read}, {"letting go of the file", Touch::LetGo}, {"a write", Touch::WriteOut}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string bytes = ThreePagesAndAHalf();
    dir.Write("log.bbs", bytes);
    testing::PlatformOn harness(dir, DosBuild());
    Platform& platform = *harness;
    File file = platform.OpenForReadingOrEnd("log.bbs");
    std::optional<FileMemory> memory = platform.MapForReadingOrEnd(file, bytes.size());
    ASSERT_TRUE(memory && memory->IsFileMapping());
    platform.CloseOrEnd(file);
    const std::size_t kept = kPage + 100;
    ASSERT_EQ(::truncate(dir.Path("log.bbs").c_str(), static_cast<off_t>(kept)), 0);
    const char* data = memory->Data();
    // The page the file still ends in reads as it was up to the cut.
    ASSERT_TRUE(testing::SameBytes(std::string_view(data, kept), bytes.substr(0, kept))) << c.Where;

    pid_t child = ::fork();
    if (child == 0) {
      try {
        switch (c.By) {
          case Touch::Read:
            if (static_cast<volatile const char*>(data)[2 * kPage] != '\0') ::_exit(1);
            break;
          case Touch::LetGo: platform.LetGoOfFileOrEnd(*memory); break;
          case Touch::WriteOut: {
            File other = platform.CreateOrEnd("other.bbs");
            platform.WriteOrEnd(other, std::string_view(data, memory->Size()));
            break;
          }
        }
      } catch (const RunEnded& end) {
        ::_exit(200 + end.ExitCode % 50);
      }
      ::_exit(0);  // the run went on past the touch
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.Where;
    EXPECT_EQ(WEXITSTATUS(status), 100) << c.Where;
    EXPECT_EQ(harness.ErrorOutput(), "korven-dos: error 100: read \"log.bbs\": another program cut the file short while this "
                                "run read it (or the disk failed)\n")
        << c.Where;
  }
}

// A pipe stands for every file that is not a regular one: a device such as /dev/null
// named as a display file behaves the same, and a test must not risk the host's own.
// A folder followed to is kept for later names in it, but not past the run's change of
// user: root's open of a folder deep in a path would let the board's user reach a name
// there through a folder above that he may not pass.
TEST(PlatformTest, FoldersFollowedAsRootAreFollowedAnewAfterBecomingAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  ASSERT_EQ(::mkdir(dir.Path("private").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.Path("private/open").c_str(), 0755), 0);
  dir.Write("private/open/CALLERS.BBS", "x");
  pid_t child = ::fork();
  if (child == 0) {
    testing::PlatformOn platform(dir);
    Located asRoot = Locate(*platform, "private/open/CALLERS.BBS");
    if (!asRoot.Place || !asRoot.Place->Found) ::_exit(2);
    if (!platform->BecomeUser(testing::kNobody, testing::kNobody)) ::_exit(3);
    Located asNobody = Locate(*platform, "private/open/CALLERS.BBS");
    if (asNobody.Place) ::_exit(4);
    ::_exit(asNobody.SystemError == EACCES && asNobody.Stopped == "private/open" ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not found as root, 3: no change of user, 4: found as the other user, "
                                       "5: stopped elsewhere or for another reason";
}

TEST(PlatformTest, DeleteLeavesPipesAndDevicesAlone) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe", dir.Path("link").c_str()), 0);
  testing::PlatformOn harness(dir);
  EXPECT_TRUE(harness->DeleteOrEnd("pipe"));
  EXPECT_TRUE(dir.Exists("pipe"));
  // A link is the sysop's name for the file: the link goes, what it names stays.
  EXPECT_TRUE(harness->DeleteOrEnd("link"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"pipe"});
  EXPECT_TRUE(harness->DeleteOrEnd(""));
  EXPECT_EQ(harness.ErrorOutput(), "");
}

// What a console line looks like on a terminal with the given locale.
std::string OnTerminal(const char* locale, std::string_view text) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  ::grantpt(master);
  ::unlockpt(master);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  ::setenv("LC_ALL", locale, 1);
  PlatformOptions options;
  options.Output = terminal;
  Platform platform(options);
  ::setenv("LC_ALL", saved.c_str(), 1);
  platform.ConsoleLineOrEnd(text);
  std::string shown(256, '\0');
  ssize_t length = ::read(master, shown.data(), shown.size());
  shown.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
  ::close(terminal);
  ::close(master);
  return shown;
}

TEST(PlatformTest, ConsoleShowsCp437AsUtf8OnlyOnAUtf8Terminal) {
  // The terminal turns the line end into CR LF.
  EXPECT_EQ(OnTerminal("C.UTF-8", "f\x81r \xB3"), "f\xC3\xBCr \xE2\x94\x82\r\n");
  EXPECT_EQ(OnTerminal("C", "f\x81r"), "f\x81r\r\n");
}


// Both locks a run may take, held by another process: the wait for it sleeps in the
// kernel and ends with the lock the moment the other lets go (the holder lets go once
// it sees the run asleep, which a run that only looks again now and then never is);
// held on, the bound ends the wait.
// The run sleeps under a read lease until an open breaks it or the wait ends, and is
// woken by the break: the opener is let through at once, not at the end of the wait.
TEST(LeaseWaitTest, AnOpenThatBreaksTheLeaseEndsTheWait) {
  testing::TempDir dir;
  dir.Write("log.bbs", "x");
  testing::PlatformOn harness(dir);
  Platform& platform = *harness;
  File file = platform.OpenForReadingOrEnd("log.bbs");
  LeaseResult lease = platform.TakeLease(file, false);
  if (lease == LeaseResult::Unavailable) GTEST_SKIP() << "no leases on this file system";
  ASSERT_EQ(lease, LeaseResult::Granted);
  // Undisturbed, the whole wait.
  auto started = std::chrono::steady_clock::now();
  platform.AwaitLeaseBreak(file, std::chrono::milliseconds(50));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  EXPECT_TRUE(platform.LeaseUndisturbed(file));
  // Broken meanwhile by another process's open for writing.
  const std::string path = dir.Path("log.bbs");
  pid_t opener = ::fork();
  if (opener == 0) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ::_exit(descriptor >= 0 ? 0 : 1);
  }
  started = std::chrono::steady_clock::now();
  platform.AwaitLeaseBreak(file, std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "not woken by the break";
  EXPECT_FALSE(platform.LeaseUndisturbed(file));
  platform.ReleaseLease(file);
  int status = 0;
  ASSERT_EQ(::waitpid(opener, &status, 0), opener);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  platform.CloseOrEnd(file);
}

TEST(LockWaitTest, EachLockIsWaitedForAsleepAndTheBoundStillEndsTheWait) {
  struct Case {
    const char* Name;
    bool WritersOnly;
  };
  const Case cases[] = {{"KORVEN.LCK", false}, {"the log's writers' lock", true}};
  for (const Case& c : cases) {
    for (bool letGo : {true, false}) {
      const std::string where = std::string(c.Name) + (letGo ? ", let go" : ", held on");
      testing::TempDir dir;
      const std::string path = dir.Path("LOCKED");
      dir.Write("LOCKED", "");
      if (LockWaitersOf(path) < 0) GTEST_SKIP() << "no /proc/locks to see the waiters in";
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t holder = ::fork();
      if (holder == 0) {
        int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock range{};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = static_cast<off_t>(0x7fffffff00000000LL);
        range.l_len = 1;
        const bool held = c.WritersOnly ? ::fcntl(descriptor, F_OFD_SETLK, &range) == 0 : ::flock(descriptor, LOCK_EX) == 0;
        if (!held || ::write(ready[1], "x", 1) != 1) ::_exit(1);
        // Lets go once the other is asleep in the lock, or never (the bound must end it);
        // ended by the test in any case.
        while (letGo && LockWaitersOf(path) < 1) ::usleep(500);
        if (!letGo) ::pause();
        ::_exit(0);
      }
      ASSERT_GT(holder, 0);
      char byte;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1) << where;
      ::close(ready[0]);
      ::close(ready[1]);

      Platform platform{PlatformOptions{}};
      bool created = false;
      File file = c.WritersOnly ? platform.OpenLogToLock(path) : platform.OpenLockFile(path, ::getegid(), created);
      ASSERT_TRUE(file.IsOpen()) << where << ": " << std::strerror(errno);
      const auto wait = letGo ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(30);
      const LockResult result = platform.Lock(file, wait, c.WritersOnly);
      EXPECT_EQ(result, letGo ? LockResult::Locked : LockResult::TimedOut) << where;
      ::kill(holder, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    }
  }
}

}  // namespace
}  // namespace korven
