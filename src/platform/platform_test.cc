// SPDX-License-Identifier: MIT
#include "platform/platform.h"
#include "platform/user_database.h"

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
    harness->OpenForReadingOrEnd("missing.bbs");
    FAIL() << "the run went on";
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.ExitCode, 2);
  }
  EXPECT_EQ(harness.ErrorOutput(), "korven: error 2: open \"missing.bbs\": No such file or directory\n");
}

TEST(PlatformTest, ErrorLineQuotesThePath) {
  TempDir dir;
  testing::PlatformOn harness(dir);
  EXPECT_THROW(harness->OpenForReadingOrEnd("no\nsuch\x1b.bbs"), RunEnded);
  EXPECT_EQ(harness.ErrorOutput(), "korven: error 2: open \"no\\nsuch\\x1b.bbs\": No such file or directory\n");
}

TEST(PlatformTest, DosBuildPassesFailuresOver) {
  TempDir dir;
  testing::PlatformOn harness(dir, DosBuild());
  File file = harness->OpenForReadingOrEnd("missing.bbs");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(harness->DeleteOrEnd("missing.bbs"));
  EXPECT_EQ(harness.ErrorOutput(), "");
}

TEST(PlatformTest, DosBuildUsesTheFirst79CharactersOfAPath) {
  TempDir dir;
  testing::PlatformOn harness(dir, DosBuild());
  std::string name(79, 'n');
  File file = harness->CreateOrEnd(name + "-ignored");
  ASSERT_TRUE(file.IsOpen());
  harness->CloseOrEnd(file);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
}

TEST(PlatformTest, InjectedFailureHitsExactlyTheChosenOperation) {
  TempDir dir;
  testing::PlatformOn harness(dir, DosBuild());
  harness.Faults().InjectFailure(2, ENOSPC);
  File file = harness->CreateOrEnd("a.bbs");  // operation 1
  ASSERT_TRUE(file.IsOpen());
  EXPECT_FALSE(harness->WriteOrEnd(file, "lost"));   // operation 2
  EXPECT_TRUE(harness->WriteOrEnd(file, "kept"));    // operation 3
  EXPECT_TRUE(harness->CloseOrEnd(file));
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

}  // namespace
}  // namespace korven

namespace korven {
namespace {

TEST(UserDatabaseTest, GroupsOfAUserAsTheSystemsFilesTellThem) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "# the board\n"
      "+nis:x:61001:9::/:\n"
      "maxbbs:x:61001:61000:Maximus:/bbs:/bin/sh\n"
      "again:x:61001:7::/:\n"
      "line2:x:61002:0::/bbs:/bin/sh\r\n"
      "broken:x:61003\n"
      "big:x:4294967297:5::/:\n"
      "odd:x:6100a:5::/:\n";
  const std::string group =
      "root:x:0:line2\n"
      "bbs:x:61000:line2,maxbbs\n"
      "uucp:x:10:maxbbs\n"
      "dialout:x:20:maxbbsx,xmaxbbs\n"
      "-old:x:30:maxbbs\n"
      "short:x:40\n"
      "modem:x:50:line2\r\n";
  struct Case {
    std::uint32_t User;
    std::optional<std::vector<std::uint32_t>> Groups;
  };
  const Case cases[] = {
      {0, std::vector<std::uint32_t>{0}},
      // The first entry counts; the NIS line before it does not. Its own group is listed once.
      {61001, std::vector<std::uint32_t>{61000, 10}},
      // Root's group is told like any other: the run is the one that passes it over.
      {61002, std::vector<std::uint32_t>{0, 61000, 50}},
      {61003, std::nullopt},  // no group field
      {61004, std::nullopt},
      // A uid too large or not a number is no uid: not 1 (2^32 + 1 cut to 32 bits), not 6100.
      {1, std::nullopt},
      {6100, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupsInUserDatabase(passwd, group, c.User), c.Groups) << c.User;
  }
  EXPECT_EQ(GroupsInUserDatabase(passwd, "", 61001), (std::vector<std::uint32_t>{61000}));
  EXPECT_EQ(GroupsInUserDatabase("", group, 0), std::nullopt);
}

}  // namespace
}  // namespace korven
