// SPDX-License-Identifier: MIT
// The configuration's display paths where only POSIX systems can spell the log or the
// configuration another way: symbolic links, hard links and names that differ only in
// letter case.
#include "config/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace korven {
namespace {

using testing::RunIn;
using testing::RunOptions;
using testing::kGermanBanner;
using testing::TempDir;

// A display path that names the caller log or the KORVEN.CFG that was read, however it
// is spelt, would have that file emptied by the probe. It is refused first: the run ends
// as for a display file that cannot be written, and the log and the configuration keep
// every byte. Each build compares the files it would really open.
TEST(SettingsTest, DisplayPathNamingTheLogOrTheConfigurationIsRefused) {
  std::string log;
  for (int i = 0; i < 5; ++i) log += testing::RecordBytes(testing::Call(testing::kReported, 10 + i, 0, testing::kReported, 10 + i, 30));
  std::string cutAt79;  // a spelling of CALLERS.BBS exactly 79 characters long
  while (cutAt79.size() < 68) cutAt79 += "./";
  cutAt79 += "CALLERS.BBS";
  ASSERT_EQ(cutAt79.size(), 79u);

  struct Case {
    std::string name;
    std::string path;  // the display path under test
    bool refusedChecked, refusedDos;
    std::string configName = "KORVEN.CFG";
    std::string caller = "CALLERS.BBS";
  };
  const Case cases[] = {
      {"the log's own path", "CALLERS.BBS", true, true},
      {"the log through ./", "./CALLERS.BBS", true, true},
      {"the log through a folder and ..", "max/../CALLERS.BBS", true, true},
      {"a symbolic link to the log", "link.bbs", true, true},
      {"a hard link to the log", "hard.bbs", true, true},
      {"KORVEN.CFG itself", "KORVEN.CFG", true, true},
      {"a symbolic link to KORVEN.CFG", "cfglink.bbs", true, true},
      {"korven.cfg, the configuration read", "korven.cfg", true, true, "korven.cfg"},
      {"KORVEN.CFG, no file when korven.cfg is read", "KORVEN.CFG", false, false, "korven.cfg"},
      {"the log in other letter case, no file", "callers.bbs", false, false},
      {"the log once korven-dos cuts the display path", cutAt79 + "OLD", false, true},
      {"the log once korven-dos cuts the log path", "CALLERS.BBS", false, true, "KORVEN.CFG", cutAt79 + "OLD"},
  };
  for (const Case& c : cases) {
    for (bool lastCall : {false, true}) {
      for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
        SCOPED_TRACE(c.name + (lastCall ? " as LASTCALL in " : " as AUSLAST in ") + std::string(profile.Name));
        TempDir dir;
        dir.Write("CALLERS.BBS", log);
        ::mkdir(dir.Path("max").c_str(), 0755);
        ASSERT_EQ(::symlink("CALLERS.BBS", dir.Path("link.bbs").c_str()), 0);
        ASSERT_EQ(::link(dir.Path("CALLERS.BBS").c_str(), dir.Path("hard.bbs").c_str()), 0);
        ASSERT_EQ(::symlink(c.configName.c_str(), dir.Path("cfglink.bbs").c_str()), 0);
        const std::string config = "CALLER " + c.caller + "\r\nAUSLAST " + (lastCall ? "load.bbs" : c.path) +
                                   "\r\nLASTCALL " + (lastCall ? c.path : "last.bbs") + "\r\nTASK 2\r\n";
        dir.Write(c.configName, config);
        RunOptions options;
        options.Profile = profile;
        testing::RunResult result = RunIn(dir, options);
        const bool refused = profile.Checked ? c.refusedChecked : c.refusedDos;
        EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
        if (refused) {
          EXPECT_TRUE(testing::SameBytes(result.Output, kGermanBanner +
                                                            (lastCall ? "Nicht moeglich die LastCallerDatei zu schreiben !\n"
                                                                      : "Nicht moeglich die AuslastDatei zu schreiben !\n") +
                                                            "\nBearbeitung abgebrochen.\n"));
          // As for any display file that cannot be written: the load statistic has been
          // emptied before the last-callers file is refused, and nothing comes after.
          EXPECT_EQ(dir.Exists("load.bbs"), lastCall);
          EXPECT_FALSE(dir.Exists("last.bbs"));
        } else if (c.caller == "CALLERS.BBS") {
          EXPECT_TRUE(testing::SameBytes(result.Output, kGermanBanner));  // a normal run
        }
        if (refused || c.caller == "CALLERS.BBS") {
          EXPECT_TRUE(testing::SameBytes(dir.Read("CALLERS.BBS"), log));
        }
        EXPECT_TRUE(testing::SameBytes(dir.Read(c.configName), config));
      }
    }
  }
}

}  // namespace
}  // namespace korven
