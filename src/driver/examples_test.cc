// SPDX-License-Identifier: MIT
// The examples a sysop copies: the README's sample KORVEN.CFG is examples/KORVEN.CFG and
// reads without a rejected line, and examples/after-call.sh, the README's batch lines,
// logs every ending that is no normal run and ends a normal one with 0, through the real
// programs of both builds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

// The project's folder: the one that holds LICENSE.
std::string SourceFolder() {
  const std::string licence = KORVEN_LICENSE;
  return licence.substr(0, licence.rfind('/'));
}

TEST(ExamplesTest, TheSampleConfigurationIsTheReadmesAndReads) {
  const std::string sample = testing::ReadFile(SourceFolder() + "/examples/KORVEN.CFG");
  const std::string readme = testing::ReadFile(SourceFolder() + "/README.md");
  ASSERT_FALSE(sample.empty());
  EXPECT_NE(readme.find("```\n" + sample + "```\n"), std::string::npos) << "the README's sample is not examples/KORVEN.CFG";
  Settings settings;
  for (std::size_t at = 0; at < sample.size();) {
    const std::size_t end = sample.find('\n', at);
    EXPECT_TRUE(ApplySettingsLine(settings, sample.substr(at, end - at))) << sample.substr(at, end - at);
    at = end + 1;
  }
  EXPECT_EQ(settings.CallerLogPath, "/bbs/max/callers.bbs");
  EXPECT_EQ(settings.LastCallPath, "/bbs/max/misc/lastcall.bbs");
  EXPECT_EQ(settings.TaskCount, 4);
  EXPECT_EQ(settings.HiddenNames, std::vector<ShortText>{"Sample Sysop"});
}

// The batch lines with a logger that notes what it was given: a normal run ends with 0
// and logs nothing; a rejected line and a log too old, which end with 0 as well, are
// logged with their one line. On the code before, neither left a line to log.
TEST(ExamplesTest, TheBatchLinesLogEveryEndingThatIsNoNormalRun) {
  if (std::getenv("KORVEN_TEST_LAUNCHER") != nullptr) {
    GTEST_SKIP() << "the batch lines start the programs by a shell of this machine, which no emulator runs";
  }
  const std::string tooOld = testing::RecordBytes(testing::Call({10, 12, 2026}, 8, 0, {10, 12, 2026}, 9, 0));
  const std::string recent =
      testing::RecordBytes(testing::Call(testing::DaysBefore(testing::SystemToday(), 2), 8, 0,
                                         testing::DaysBefore(testing::SystemToday(), 1), 9, 0));
  struct Case { std::string name, config, log, logged; };
  const std::string paths = "CALLER callers.bbs\nAUSLAST auslast.bbs\nLASTCALL lastcall.bbs\n";
  const Case cases[] = {
      {"a normal run", paths, recent, ""},
      {"a misspelled keyword", "CALER callers.bbs\n", recent, ": read \"KORVEN.CFG\": line 1: unknown keyword \"CALER\"\n"},
      {"a log too old", paths, tooOld,
       ": read \"callers.bbs\": too old: no call in it ended yesterday or later, so there is no chart; both display "
       "files deleted\n"},
  };
  for (const std::string& binary : {std::string(KORVEN_BINARY), std::string(KORVEN_DOS_BINARY)}) {
    const std::string name = binary.substr(binary.rfind('/') + 1);
    for (const Case& c : cases) {
      TempDir dir;
      ::mkdir(dir.Path("board").c_str(), 0755);
      ::mkdir(dir.Path("bin").c_str(), 0755);
      dir.Write("board/KORVEN.CFG", c.config);
      dir.Write("board/callers.bbs", c.log);
      dir.Write("bin/logger", "#!/bin/sh\n# -t korven -f FILE\ncat \"$4\" >> \"$(dirname \"$0\")/logged\"\n");
      ::chmod(dir.Path("bin/logger").c_str(), 0755);
      ASSERT_EQ(::symlink(binary.c_str(), dir.Path("bin/korven").c_str()), 0);
      testing::BinaryOptions options;
      options.Arguments = {"-c", "PATH=\"$PWD/bin:$PATH\" exec sh \"$0\" board",
                           SourceFolder() + "/examples/after-call.sh"};
      testing::RunResult result = testing::RunBinary("/bin/sh", dir.Path(), options);
      EXPECT_EQ(result.ExitCode, 0) << name << ", " << c.name << ": " << result.ErrorOutput;
      const std::string logged = dir.Exists("bin/logged") ? dir.Read("bin/logged") : "";
      EXPECT_EQ(logged, c.logged.empty() ? "" : name + c.logged) << name << ", " << c.name;
    }
  }
}

}  // namespace
}  // namespace korven
