// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>

#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

TEST(PlatformTest, ErrorNumbers) {
  struct Case { Operation operation; int error; int number; };
  std::vector<Case> cases = {Case{Operation::Open, ENOENT, 2}, Case{Operation::Create, ENOTDIR, 3},
                             Case{Operation::Open, EMFILE, 4}, Case{Operation::Create, EACCES, 5},
                             Case{Operation::Rename, EROFS, 5}, Case{Operation::Read, EIO, 100},
                             Case{Operation::Write, EIO, 101}, Case{Operation::Write, ENOSPC, 101},
                             Case{Operation::Read, ENOMEM, 203}};
#ifdef EDQUOT
  cases.push_back(Case{Operation::Flush, EDQUOT, 101});
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorNumber(c.operation, c.error), c.number) << OperationName(c.operation) << " errno " << c.error;
  }
}

TEST(PlatformTest, CheckedBuildEndsAtAFailureWithOneErrorLine) {
  TempDir dir;
  testing::PlatformOn harness(dir);
  try {
    harness->OpenForReading("missing.bbs");
    FAIL() << "the run went on";
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.ExitCode, 2);
  }
  EXPECT_EQ(harness.ErrorOutput(), "korven: error 2: open \"missing.bbs\": No such file or directory\n");
}

TEST(PlatformTest, QuotedPathKeepsTheErrorLineOneLine) {
  struct Case { std::string path; std::string shown; };
  const Case cases[] = {
      {"CALLERS.BBS", "CALLERS.BBS"},
      {"/bbs/max/misc/LASTCALL.BBS", "/bbs/max/misc/LASTCALL.BBS"},
      {"", ""},
      {"log\nfile", "log\\nfile"},            // a POSIX file name may hold one
      {"a\r\n\tb", "a\\r\\n\\tb"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},       // a terminal's escape sequence is shown, not obeyed
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"C:\\MAX\\CALLERS.BBS", "C:\\\\MAX\\\\CALLERS.BBS"},  // a backslash is doubled, so \n stays unambiguous
      {"say\"hi\"", "say\\\"hi\\\""},
      {"J\xC3\xBCrgen/\xE2\x94\x82/\xF0\x9F\x93\x9E", "J\xC3\xBCrgen/\xE2\x94\x82/\xF0\x9F\x93\x9E"},  // UTF-8 names
      {"J\x81rgen", "J\\x81rgen"},             // a CP437 byte on its own is no UTF-8
      {"\xC2\x9B" "2J", "\\xc2\\x9b2J"},     // C1 control CSI in UTF-8
      {"\xC0\xAF", "\\xc0\\xaf"},            // an overlong slash
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},   // a UTF-16 surrogate
      {"\xE2\x80\xA8", "\\xe2\\x80\\xa8"},   // the line separator
      {"\xE2\x80\xAE" "txt.exe", "\\xe2\\x80\\xaetxt.exe"},  // the right-to-left override
      {"\xE2\x94", "\\xe2\\x94"},            // cut short at the end
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedPath(c.path), c.shown) << ::testing::PrintToString(c.path);
}

TEST(PlatformTest, ErrorLineQuotesThePath) {
  TempDir dir;
  testing::PlatformOn harness(dir);
  EXPECT_THROW(harness->OpenForReading("no\nsuch\x1b.bbs"), RunEnded);
  EXPECT_EQ(harness.ErrorOutput(), "korven: error 2: open \"no\\nsuch\\x1b.bbs\": No such file or directory\n");
}

TEST(PlatformTest, DosBuildPassesFailuresOver) {
  TempDir dir;
  testing::PlatformOn harness(dir, DosBuild());
  File file = harness->OpenForReading("missing.bbs");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(harness->Delete("missing.bbs"));
  EXPECT_EQ(harness.ErrorOutput(), "");
}

TEST(PlatformTest, DosBuildUsesTheFirst79CharactersOfAPath) {
  TempDir dir;
  testing::PlatformOn harness(dir, DosBuild());
  std::string name(79, 'n');
  File file = harness->Create(name + "-ignored");
  ASSERT_TRUE(file.IsOpen());
  harness->Close(file);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
}

TEST(PlatformTest, InjectedFailureHitsExactlyTheChosenOperation) {
  TempDir dir;
  testing::PlatformOn harness(dir, DosBuild());
  harness.Faults().InjectFailure(2, ENOSPC);
  File file = harness->Create("a.bbs");  // operation 1
  ASSERT_TRUE(file.IsOpen());
  EXPECT_FALSE(harness->Write(file, "lost"));   // operation 2
  EXPECT_TRUE(harness->Write(file, "kept"));    // operation 3
  EXPECT_TRUE(harness->Close(file));
  EXPECT_EQ(harness.Faults().OperationCount(), 4u);
  EXPECT_EQ(dir.Read("a.bbs"), "kept");
}

// Memory of its own starts at a page boundary: a read into memory that starts a few
// bytes into a page is copied by the system several times slower.
TEST(FileMemoryTest, PagesOfTheirOwnStartAtAPageAndHoldWhatIsPutThere) {
  for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{8001 * 128 + 1}}) {
    FileMemory memory = OwnPages(size);
    ASSERT_EQ(memory.Size(), size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.Data()) % 4096, 0u) << size;
    EXPECT_FALSE(memory.IsFileMapping());
    EXPECT_EQ(memory.Data()[size - 1], '\0');
    memory.Data()[size - 1] = 'x';
    FileMemory moved = std::move(memory);
    EXPECT_EQ(moved.Data()[size - 1], 'x');
    EXPECT_EQ(memory.Data(), nullptr);
  }
}

#ifndef _WIN32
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
  File file = platform.OpenForReading("log.bbs");
  std::optional<FileMemory> memory = platform.MapForReading(file, bytes.size());
  ASSERT_TRUE(memory && memory->IsFileMapping());
  platform.Close(file);
  const char* address = memory->Data();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(address) % kPage, 0u);
  EXPECT_TRUE(testing::SameBytes(std::string_view(address, memory->Size()), bytes));

  // The mapping holds the file open: a write lease, which needs the file alone, waits.
  File update = platform.OpenForUpdate("log.bbs");
  LeaseResult whileMapped = platform.TakeLease(update, true);
  if (whileMapped == LeaseResult::Unavailable) GTEST_SKIP() << "no leases on this file system";
  EXPECT_EQ(whileMapped, LeaseResult::Busy);

  platform.LetGoOfFile(*memory);
  EXPECT_FALSE(memory->IsFileMapping());
  EXPECT_EQ(memory->Data(), address);
  EXPECT_EQ(platform.TakeLease(update, true), LeaseResult::Granted);
  platform.ReleaseLease(update);
  // The file is the run's to rewrite now; the bytes stay as they were loaded.
  ASSERT_EQ(::truncate(dir.Path("log.bbs").c_str(), 0), 0);
  EXPECT_TRUE(testing::SameBytes(std::string_view(address, memory->Size()), bytes));
  platform.Close(update);
  platform.GiveBack(*memory);
  EXPECT_EQ(harness.ErrorOutput(), "");
}

// A cut of the file under the mapping: the pages past it read as zeros instead of
// ending the process, and the platform's next operation, or the giving back of the
// memory, ends the run with the error line. Letting go of the file copies the zeros.
TEST(FileMemoryTest, ACutUnderTheMappingEndsTheRunAtItsNextStep) {
  enum class Next { Operation, GiveBack, LetGo };
  for (Next next : {Next::Operation, Next::GiveBack, Next::LetGo}) {
    TempDir dir;
    const std::string bytes = ThreePagesAndAHalf();
    dir.Write("log.bbs", bytes);
    testing::PlatformOn harness(dir, DosBuild());
    Platform& platform = *harness;
    File file = platform.OpenForReading("log.bbs");
    std::optional<FileMemory> memory = platform.MapForReading(file, bytes.size());
    ASSERT_TRUE(memory && memory->IsFileMapping());
    platform.Close(file);
    const std::size_t kept = kPage + 100;
    ASSERT_EQ(::truncate(dir.Path("log.bbs").c_str(), static_cast<off_t>(kept)), 0);

    if (next == Next::LetGo) platform.LetGoOfFile(*memory);
    const char* data = memory->Data();
    // The first two pages hold what the file still holds (zeros past its end on the
    // second); the rest is gone. (The s390x suite runs under qemu, which gives a
    // garbled fault address: there the whole mapping goes to zeros.)
#if defined(__s390x__)
    const bool placed = std::string_view(data, kept) != std::string(kept, '\0');
#else
    const bool placed = true;
#endif
    if (placed) {
      EXPECT_TRUE(testing::SameBytes(std::string_view(data, kept), bytes.substr(0, kept)));
    }
    EXPECT_EQ(std::string_view(data + kept, 2 * kPage - kept), std::string(2 * kPage - kept, '\0'));
    EXPECT_EQ(std::string_view(data + 3 * kPage, kPage / 2), std::string(kPage / 2, '\0'));

    std::optional<int> ended;
    try {
      if (next == Next::GiveBack) {
        platform.GiveBack(*memory);
      } else {
        platform.Create("other.bbs");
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
#else
KORVEN_NOT_ON_WINDOWS(FileMemoryTest, AMappedFileIsLetGoOfWithItsBytesInPlace, "files are read, not mapped, there")
KORVEN_NOT_ON_WINDOWS(FileMemoryTest, ACutUnderTheMappingEndsTheRunAtItsNextStep, "files are read, not mapped, there")
#endif

#ifndef _WIN32
// A pipe stands for every file that is not a regular one: a device such as /dev/null
// named as a display file behaves the same, and a test must not risk the host's own.
TEST(PlatformTest, DeleteLeavesPipesAndDevicesAlone) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe", dir.Path("link").c_str()), 0);
  testing::PlatformOn harness(dir);
  EXPECT_TRUE(harness->Delete("pipe"));
  EXPECT_TRUE(dir.Exists("pipe"));
  // A link is the sysop's name for the file: the link goes, what it names stays.
  EXPECT_TRUE(harness->Delete("link"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"pipe"});
  EXPECT_TRUE(harness->Delete(""));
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
  platform.ConsoleLine(text);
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
#else
KORVEN_NOT_ON_WINDOWS(PlatformTest, DeleteLeavesPipesAndDevicesAlone, "named pipes made by mkfifo, symbolic links")
KORVEN_NOT_ON_WINDOWS(PlatformTest, ConsoleShowsCp437AsUtf8OnlyOnAUtf8Terminal,
                      "a pseudo-terminal and the locale; the console's code page decides there")
#endif

}  // namespace
}  // namespace korven
