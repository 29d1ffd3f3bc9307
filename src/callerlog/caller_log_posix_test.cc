// SPDX-License-Identifier: MIT
// The log's load where a named pipe or a device stands in its place (POSIX).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "callerlog/caller_log.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

// Put in the log's place after its probe, a pipe or a device is not read at all.
TEST(LoadCallerLogTest, OnlyARegularFileIsRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0666), 0);
  for (const std::string& path : {dir.Path("pipe"), std::string("/dev/zero")}) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      int errors = ::memfd_create("errors", 0);
      PlatformOptions options;
      options.Profile = profile;
      options.ErrorOutput = errors;
      Platform platform(options);
      int exitCode = 0;
      try {
        LoadCallerLogOrEnd(platform, path);
      } catch (const RunEnded& end) {
        exitCode = end.ExitCode;
      }
      EXPECT_EQ(exitCode, 100) << path << " " << profile.Name;
      std::string errorOutput(1024, '\0');
      errorOutput.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(errors, errorOutput.data(), 1024, 0))));
      EXPECT_NE(errorOutput.find("not a regular file"), std::string::npos) << errorOutput;
      ::close(errors);
    }
  }
}

}  // namespace
}  // namespace korven
