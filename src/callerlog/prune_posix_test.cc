// SPDX-License-Identifier: MIT
// The prune of a log that a symbolic link names (POSIX).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callerlog/prune_test.h"

namespace korven {
namespace {

using testing::FortyOldCallsTest;

TEST_F(FortyOldCallsTest, ALinkedLogIsReplacedAtItsTargetAndTheLinkStays) {
  ::mkdir(dir.Path("max").c_str(), 0755);
  dir.Write("max/CALLERS.BBS", original.View());
  ASSERT_EQ(::symlink("max/CALLERS.BBS", dir.Path("link.bbs").c_str()), 0);
  Load("link.bbs");
  Prune("link.bbs");
  struct stat info{};
  ASSERT_EQ(::lstat(dir.Path("link.bbs").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(dir.Read("max/CALLERS.BBS"), pruned);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"link.bbs", "max"}));
}

}  // namespace
}  // namespace korven
