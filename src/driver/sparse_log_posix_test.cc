// SPDX-License-Identifier: MIT
// A caller log of 8 TiB, sparse (one record, then a hole): its size alone refuses it,
// before a byte of it is read or mapped, with error 203 in both builds and in both real
// programs. On a 32-bit machine the size passes no 32-bit number on its way (a size_t
// there would take it for 0, an empty log), and the file is opened and looked at with
// 64-bit offsets.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace korven {
namespace {

using testing::kLogFile;
using testing::TempDir;

constexpr std::uint64_t kEightTebibytes = std::uint64_t{8} << 40;

// The board's folder with a log of one call and a hole up to 8 TiB; false when this file
// system holds no file that large.
bool WriteSparseLog(const TempDir& dir, std::string& first) {
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  first = testing::RecordBytes({});
  dir.Write(kLogFile, first);
  return ::truncate(dir.Path(kLogFile).c_str(), static_cast<off_t>(kEightTebibytes)) == 0;
}

// The log is left as it was: its size, its first call, and no display file written.
void ExpectUntouched(const TempDir& dir, const std::string& first) {
  struct stat info {};
  ASSERT_EQ(::stat(dir.Path(kLogFile).c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), kEightTebibytes);
  std::string start(first.size(), '\0');
  FILE* log = std::fopen(dir.Path(kLogFile).c_str(), "rb");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(std::fread(start.data(), 1, start.size(), log), start.size());
  std::fclose(log);
  EXPECT_EQ(start, first);
  EXPECT_EQ(dir.Read(testing::kLoadFile), "");
  EXPECT_EQ(dir.Read(testing::kLastFile), "");
}

TEST(SparseLogTest, EightTebibytesAreRefusedWith203) {
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    SCOPED_TRACE(std::string(profile.Name));
    TempDir dir;
    std::string first;
    if (!WriteSparseLog(dir, first)) GTEST_SKIP() << "this file system holds no file of 8 TiB";
    testing::RunOptions options;
    options.Profile = profile;
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 203);
    EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) +
                                      ": error 203: read \"CALLERS.BBS\": the caller log holds more than 8001 records\n");
    ExpectUntouched(dir, first);
  }
}

TEST(SparseLogTest, EightTebibytesAreRefusedWith203ByThePrograms) {
  for (const std::string& program : {std::string(KORVEN_BINARY), std::string(KORVEN_DOS_BINARY)}) {
    SCOPED_TRACE(program);
    TempDir dir;
    std::string first;
    if (!WriteSparseLog(dir, first)) GTEST_SKIP() << "this file system holds no file of 8 TiB";
    testing::RunResult result = testing::RunBinary(program, dir.Path());
    EXPECT_EQ(result.ExitCode, 203);
    EXPECT_NE(result.ErrorOutput.find(": error 203: read \"CALLERS.BBS\": the caller log holds more than 8001 records"),
              std::string::npos)
        << result.ErrorOutput;
    ExpectUntouched(dir, first);
  }
}

}  // namespace
}  // namespace korven
