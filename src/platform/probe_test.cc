// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

// Checks CanOpen's answer in both modes for missing, existing and write-protected files,
// directories and the empty path, and that asking changes no contents; only the write mode may
// create a file. Each test has its own TempDir, and the last one probes through RunAsNobody.
TEST(ProbeTest, OpenModeNeitherCreatesNorChanges) {
  TempDir dir;
  testing::PlatformOn on(dir);
  Platform& platform = *on;
  EXPECT_FALSE(CanOpen(platform, "missing.bbs", false));
  EXPECT_FALSE(dir.Exists("missing.bbs"));
  dir.Write("log.bbs", "contents");
  EXPECT_TRUE(CanOpen(platform, "log.bbs", false));
  EXPECT_EQ(dir.Read("log.bbs"), "contents");
  EXPECT_FALSE(CanOpen(platform, ".", false));  // a directory
}

TEST(ProbeTest, WriteModeKeepsAFileOrCreatesItEmpty) {
  TempDir dir;
  testing::PlatformOn on(dir);
  Platform& platform = *on;
  dir.Write("last.bbs", "old list");
  EXPECT_TRUE(CanOpen(platform, "last.bbs", true));
  EXPECT_EQ(dir.Read("last.bbs"), "old list");
  EXPECT_TRUE(CanOpen(platform, "last.bbs", true));
  EXPECT_EQ(dir.Read("last.bbs"), "old list");
  EXPECT_TRUE(CanOpen(platform, "new.bbs", true));
  EXPECT_TRUE(dir.Exists("new.bbs"));
  // The write mode creates the file at most, not the folders leading to it.
  EXPECT_FALSE(CanOpen(platform, "no/such/dir/x.bbs", true));
  EXPECT_FALSE(dir.Exists("no"));
}

TEST(ProbeTest, EmptyPathIsAStandardStream) {
  TempDir dir;
  testing::PlatformOn on(dir);
  Platform& platform = *on;
  EXPECT_TRUE(CanOpen(platform, "", false));
  EXPECT_TRUE(CanOpen(platform, "", true));
  EXPECT_TRUE(dir.Names().empty());
}


// Packs both answers into one number: 1 for the open mode, 2 for the write mode, so 3 means both
// succeeded.
int ProbeAsCaller(const std::string& path) {
  Platform platform{PlatformOptions{}};
  return (CanOpen(platform, path, false) ? 1 : 0) | (CanOpen(platform, path, true) ? 2 : 0);
}

TEST(ProbeTest, WriteProtectedFileFailsBothModesAndKeepsItsContents) {
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  dir.Write("ro.bbs", "protected");
  ::chmod(dir.Path("ro.bbs").c_str(), 0444);
  dir.Write("rw.bbs", "writable");
  ::chmod(dir.Path("rw.bbs").c_str(), 0666);
  // Root passes over permission bits, so the probe must run as another user to mean anything.
  if (std::string why = testing::CannotActAsNobody(dir.Path()); !why.empty()) GTEST_SKIP() << why;
  // Mode 0444 lets everyone read, yet the open mode must fail too: being readable is not enough
  // for it.
  EXPECT_EQ(testing::RunAsNobody(ProbeAsCaller, dir.Path("ro.bbs")), 0);
  EXPECT_EQ(dir.Read("ro.bbs"), "protected");
  // Same folder and user, so the 0 above comes from the file's mode.
  EXPECT_EQ(testing::RunAsNobody(ProbeAsCaller, dir.Path("rw.bbs")), 3);
}

}  // namespace
}  // namespace korven
