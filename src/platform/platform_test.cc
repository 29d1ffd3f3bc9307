// SPDX-License-Identifier: MIT
#include "platform/platform.h"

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
