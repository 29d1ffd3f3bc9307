// SPDX-License-Identifier: MIT
// The viewer where only POSIX systems serve: a shell's address-space limit, file names
// holding < and > or bytes of no code page, and a pseudo-terminal as its output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// Colour goes to a terminal, and to a pipe or file only when asked for; NO_COLOR set to
// anything keeps it off a terminal, and an option on the command line outweighs it. On
// the code before, a pipe got the colour codes and NO_COLOR was not looked at.
TEST(ScreenTest, ViewerWritesColourOnlyToATerminal) {
  if (std::getenv("KORVEN_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "the viewer is started by a shell of this machine, which no emulator runs";
  }
  TempDir dir;
  dir.Write("blue.bbs", "\x16\x01\x1E" "Box\r\n");
  const std::string coloured = "\x1b[0;93;44mBox\x1b[0m";
  struct Case { std::string name; bool terminal; std::string environment; std::vector<std::string> options; bool colour; };
  const Case cases[] = {
      {"a pipe", false, "", {}, false},
      {"a pipe, --color=auto", false, "", {"--color=auto"}, false},
      {"a pipe, --color=always", false, "", {"--color=always"}, true},
      {"a pipe, --color", false, "", {"--color"}, true},
      {"a terminal", true, "", {}, true},
      {"a terminal, --color=never", true, "", {"--color=never"}, false},
      {"a terminal, --plain", true, "", {"--plain"}, false},
      {"a terminal, NO_COLOR=1", true, "NO_COLOR=1", {}, false},
      {"a terminal, NO_COLOR empty", true, "NO_COLOR=", {}, true},
      {"a pipe, NO_COLOR=1 --color=always", false, "NO_COLOR=1", {"--color=always"}, true},
      {"the last option counts", true, "", {"--color=never", "--color=auto"}, true},
  };
  for (const Case& c : cases) {
    int master = -1;
    testing::BinaryOptions options;
    // The environment is set by a shell in front of the viewer, so that the suite's
    // own stays as it is.
    options.Arguments = {"-c", "exec env -u NO_COLOR " + c.environment + " \"$0\" \"$@\"", KORVEN_VIEW_BINARY};
    for (const std::string& option : c.options) options.Arguments.push_back(option);
    options.Arguments.push_back("blue.bbs");
    if (c.terminal) {
      master = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(::grantpt(master), 0);
      ASSERT_EQ(::unlockpt(master), 0);
      options.OutputPath = ::ptsname(master);
    }
    testing::RunResult result = testing::RunBinary("/bin/sh", dir.Path(), options);
    EXPECT_EQ(result.ExitCode, 0) << c.name << ": " << result.ErrorOutput;
    std::string shown = result.Output;
    if (c.terminal) {
      shown.assign(256, '\0');
      const ssize_t length = ::read(master, shown.data(), shown.size());
      shown.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
      ::close(master);
    }
    const std::string end = c.terminal ? "\r\n" : "\n";  // the terminal makes a line end CR LF
    EXPECT_EQ(shown, (c.colour ? coloured : "Box") + end) << c.name;
  }
  testing::BinaryOptions wrong;
  wrong.Arguments = {"--color=sometimes", "blue.bbs"};
  testing::RunResult refused = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), wrong);
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_TRUE(refused.ErrorOutput.starts_with("korven-view: --color is auto, always or never, not sometimes\n"))
      << refused.ErrorOutput;
}

}  // namespace
}  // namespace korven
