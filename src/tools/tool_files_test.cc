// SPDX-License-Identifier: MIT
// The tools' files through the C++ library: what each call answers for what is there,
// and that a refusal leaves it as it was.
#include "tools/tool_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

TEST(ToolFilesTest, ReadWholeFileAnswersByWhatIsThere) {
  TempDir dir;
  dir.Write("five.bbs", "abcde");
  std::filesystem::create_directory(dir.Path("folder"));
  struct Case {
    const char* name;
    std::size_t limit;
    WholeFileRead want;
    const char* bytes;  // what was read, for a read that is not Failed
    int error;          // the errno a failure leaves; -1 for any but 0
  };
  const Case cases[] = {
      {"five.bbs", 10, WholeFileRead::Read, "abcde", 0},
      {"five.bbs", 5, WholeFileRead::Read, "abcde", 0},
      {"five.bbs", 3, WholeFileRead::TooLarge, "abcde", 0},
      {"missing.bbs", 10, WholeFileRead::Failed, "", ENOENT},
      {"folder", 10, WholeFileRead::Failed, "", -1},
  };
  for (const Case& c : cases) {
    std::string bytes;
    errno = 0;
    EXPECT_EQ(ReadWholeFile(dir.Path(c.name).c_str(), c.limit, bytes), c.want) << c.name << " " << c.limit;
    if (c.want == WholeFileRead::Failed) {
      if (c.error > 0) {
        EXPECT_EQ(errno, c.error) << c.name;
      } else {
        EXPECT_NE(errno, 0) << c.name;
      }
    } else {
      EXPECT_EQ(bytes, c.bytes) << c.name << " " << c.limit;
    }
  }
}

TEST(ToolFilesTest, WriteWholeFileReplacesOnlyWhenAsked) {
  TempDir dir;
  dir.Write("KORVEN.CFG", "the sysop's own lines\n");
  EXPECT_FALSE(WriteWholeFile(dir.Path("KORVEN.CFG").c_str(), "new", false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(dir.Read("KORVEN.CFG"), "the sysop's own lines\n");

  EXPECT_TRUE(WriteWholeFile(dir.Path("KORVEN.CFG").c_str(), "new", true));
  EXPECT_EQ(dir.Read("KORVEN.CFG"), "new");

  EXPECT_TRUE(WriteWholeFile(dir.Path("callers.bbs").c_str(), std::string("\0\x1a\r\n", 4), false));
  EXPECT_EQ(dir.Read("callers.bbs"), std::string("\0\x1a\r\n", 4));
}

TEST(ToolFilesTest, ALinkToNowhereIsANameTakenAndNoFileMadeThrough) {
  TempDir dir;
  std::error_code error;
  std::filesystem::create_symlink(dir.Path("nowhere"), dir.Path("KORVEN.CFG"), error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_TRUE(NameTaken(dir.Path("KORVEN.CFG").c_str()));
  EXPECT_FALSE(WriteWholeFile(dir.Path("KORVEN.CFG").c_str(), "new", false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(dir.Exists("nowhere"));
}

TEST(ToolFilesTest, NameTakenByAnythingThere) {
  TempDir dir;
  dir.Write("file", "x");
  std::filesystem::create_directory(dir.Path("folder"));
  EXPECT_TRUE(NameTaken(dir.Path("file").c_str()));
  EXPECT_TRUE(NameTaken(dir.Path("folder").c_str()));
  EXPECT_FALSE(NameTaken(dir.Path("missing").c_str()));
}

TEST(ToolFilesTest, MakeFoldersMakesEachOnTheWayAndNamesTheOneThatFails) {
  TempDir dir;
  std::string failed;
  EXPECT_TRUE(MakeFolders(dir.Path("board//lines/1/"), failed)) << failed;
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("board/lines/1")));
  // Folders that are there already count as made.
  EXPECT_TRUE(MakeFolders(dir.Path("board/lines"), failed)) << failed;
  EXPECT_TRUE(failed.empty());

  dir.Write("taken", "x");
  EXPECT_FALSE(MakeFolders(dir.Path("taken/board"), failed));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(failed, dir.Path("taken"));
  EXPECT_EQ(dir.Read("taken"), "x");
}

}  // namespace
}  // namespace korven
