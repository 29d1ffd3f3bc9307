// SPDX-License-Identifier: MIT
// The platform on what only POSIX systems have: mapped files cut short under a run,
// named pipes and devices beside the board's files, a pseudo-terminal's locale, the
// folders a run by root followed before it became the board's user.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>

#include "test_support.h"

namespace korven {
namespace {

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
  platform.GiveBackOrEnd(*memory);
  EXPECT_EQ(harness.ErrorOutput(), "");
}

// A cut of the file under the mapping: the pages past it read as zeros instead of
// ending the process, and the platform's next operation, or the giving back of the
// memory, ends the run with the error line. Letting go of the file copies the zeros.
TEST(FileMemoryTest, ACutUnderTheMappingEndsTheRunAtItsNextStep) {
  // qemu-s390x garbles the fault address of a bus error, and what the test reads after
  // the handler has put zeros in place may then fault again: the emulator, not the run.
  if (const char* launcher = std::getenv("KORVEN_TEST_LAUNCHER");
      launcher != nullptr && std::string_view(launcher).find("qemu-s390x") != std::string_view::npos) {
    GTEST_SKIP() << "qemu-s390x gives no usable fault address for a bus error";
  }
  enum class Next { Operation, GiveBack, LetGo };
  for (Next next : {Next::Operation, Next::GiveBack, Next::LetGo}) {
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

    if (next == Next::LetGo) platform.LetGoOfFileOrEnd(*memory);
    const char* data = memory->Data();
    // The first two pages hold what the file still holds (zeros past its end on the
    // second); the rest is gone.
    EXPECT_TRUE(testing::SameBytes(std::string_view(data, kept), bytes.substr(0, kept)));
    EXPECT_EQ(std::string_view(data + kept, 2 * kPage - kept), std::string(2 * kPage - kept, '\0'));
    EXPECT_EQ(std::string_view(data + 3 * kPage, kPage / 2), std::string(kPage / 2, '\0'));

    std::optional<int> ended;
    try {
      if (next == Next::GiveBack) {
        platform.GiveBackOrEnd(*memory);
      } else {
        platform.CreateOrEnd("other.bbs");
      }
    } catch (const RunEnded& end) {
      ended = end.ExitCode;
    }
    EXPECT_EQ(ended, 100);
    EXPECT_EQ(harness.ErrorOutput(), "korven-dos: error 100: read \"log.bbs\": another program cut the file short while this "
                                "run read it (or the disk failed)\n");
    EXPECT_FALSE(dir.Exists("other.bbs"));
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
    Located asRoot = platform->Locate("private/open/CALLERS.BBS");
    if (!asRoot.Place || !asRoot.Place->Found) ::_exit(2);
    if (!platform->BecomeUser(testing::kNobody, testing::kNobody)) ::_exit(3);
    Located asNobody = platform->Locate("private/open/CALLERS.BBS");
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

}  // namespace
}  // namespace korven
