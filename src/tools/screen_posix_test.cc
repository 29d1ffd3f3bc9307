// SPDX-License-Identifier: MIT
// The viewer where only POSIX systems serve: a shell's address-space limit, and file
// names holding < and > or bytes of no code page.
#include <cstdlib>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

// AddressSanitizer reserves more address space than the limit below allows.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEN_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVEN_ADDRESS_SANITIZER 1
#endif

#if !defined(KORVEN_ADDRESS_SANITIZER)
TEST(ScreenTest, ViewerShowsAnyFileInBoundedMemory) {
  // Eight million empty rows and a last one drawn: a grid of them would need gigabytes.
  // Under a 256 MiB address-space limit the viewer shows them all.
  if (std::getenv("KORVEN_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "under an emulator the address-space limit would bound the emulator, not the viewer";
  }
  TempDir dir;
  dir.Write("tall.bbs", std::string(8u << 20, '\n') + "A");
  testing::BinaryOptions options;
  options.Arguments = {"-c", "ulimit -v 262144 && exec \"$0\" --plain tall.bbs", KORVEN_VIEW_BINARY};
  testing::RunResult result = testing::RunBinary("/bin/sh", dir.Path(), options);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_EQ(result.Output.size(), (8u << 20) + 2);
  EXPECT_TRUE(result.Output.ends_with("\nA\n"));
}
#endif

TEST(ScreenTest, ViewerEscapesNamesInMessagesAndTitles) {
  TempDir dir;
  const std::string cp437 = "GR\x81NE.BBS";
  const std::string utf8 = "gr\xC3\xBCne<1>.bbs";
  dir.Write(cp437, "x");
  dir.Write(utf8, "x");
  testing::BinaryOptions options;
  for (auto [name, title] : {std::pair<std::string, std::string>{cp437, "GR\xC3\xBCNE.BBS"},
                             {utf8, "gr\xC3\xBCne&lt;1&gt;.bbs"}}) {
    options.Arguments = {"--html", name};
    testing::RunResult result = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_NE(result.Output.find("<title>" + title + "</title>"), std::string::npos) << title;
  }
  options.Arguments = {"--html", "a\x1B]0;owned\x07.bbs"};
  testing::RunResult missing = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(missing.ErrorOutput, "korven-view: cannot read \"a\\x1b]0;owned\\x07.bbs\": No such file or directory\n");
  options.Arguments = {"--\x1B[2J"};
  testing::RunResult option = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(option.ExitCode, 2);
  EXPECT_TRUE(option.ErrorOutput.starts_with("korven-view: unknown option --\\x1b[2J\n")) << option.ErrorOutput;
}

}  // namespace
}  // namespace korven
