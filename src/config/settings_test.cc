// SPDX-License-Identifier: MIT
#include "config/settings.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace korven {
namespace {

using testing::RunIn;
using testing::RunOptions;
using testing::kEnglishBanner;
using testing::kGermanBanner;
using testing::TempDir;


// Feeds the text to ApplySettingsLine a line at a time, without a file or a reader, so the
// 255-byte limit seen in these tests comes from the word functions and not from reading. Each line
// is expected to be accepted; rejected lines have a test of their own.
Settings Parse(std::string_view text) {
  Settings settings;
  std::size_t start = 0;
  // With <= the piece after the last line feed is applied too, even when it is empty: for "a\n"
  // the second turn starts at 2, the size, and applies an empty line.
  while (start <= text.size()) {
    // The last line has no line feed; find then returns npos, which min turns into the end of the
    // text.
    std::size_t end = std::min(text.find('\n', start), text.size());
    EXPECT_TRUE(ApplySettingsLine(settings, text.substr(start, end - start))) << text.substr(start, end - start);
    start = end + 1;
  }
  return settings;
}

// Keywords are given in mixed case and after leading blanks. Blank lines and the comment must
// change nothing, so the BOXNAME inside the comment does not replace the real one.
TEST(SettingsTest, KeywordLines) {
  Settings settings = Parse(
      "   boxName   The   Wendel  Box   \n"
      "SysOp Ann Example\n"
      "caller C:\\MAX\\CALLERS.BBS extra words\n"
      "LastCall last.bbs\n"
      "AUSLAST load.bbs\n"
      "; comment: BOXNAME Not This\n"
      "\n"
      "      \n"
      "TASK 4");
  EXPECT_EQ(settings.BoxName, "The Wendel Box");
  EXPECT_EQ(settings.SysopName, "Ann Example");
  // Only the second word is the path; "extra words" is dropped.
  EXPECT_EQ(settings.CallerLogPath, "C:\\MAX\\CALLERS.BBS");
  EXPECT_EQ(settings.LastCallPath, "last.bbs");
  EXPECT_EQ(settings.LoadStatPath, "load.bbs");
  EXPECT_EQ(settings.TaskCount, 4);
}

// A keyword without a value is not skipped: it stores an empty text, or 0 for TASK, over what an
// earlier line had set. HIDE is the exception, tested next.
TEST(SettingsTest, LaterLinesOverwriteEarlierOnesAndAKeywordAloneEmpties) {
  Settings settings = Parse("BOXNAME First\nBOXNAME\nCALLER a\nCALLER\nTASK 9\nTASK");
  EXPECT_EQ(settings.BoxName, "");
  EXPECT_EQ(settings.CallerLogPath, "");
  EXPECT_EQ(settings.TaskCount, 0);
}

// JSON takes its path as the other path keywords do, in any letter case; a JSON line
// without one turns the file off again.
TEST(SettingsTest, JsonLines) {
  struct Case {
    std::string text, path;
  };
  const Case cases[] = {
      {"JSON /srv/www/board.json", "/srv/www/board.json"},
      {"  json   web\\board.json  more words", "web\\board.json"},
      {"Json caf\x82.json", "caf\x82.json"},
      {"JSON a.json\nJSON", ""},
      {"JSON a.json\nJSON b.json", "b.json"},
      {"BOXNAME Box", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text).WebJsonPath, c.path) << c.text;
}

// HIDE collects instead of overwriting. The two lines without a name add nothing, a repeated name
// is kept twice, and letter case and bytes above 127 stay as written.
TEST(SettingsTest, HideLinesAddOneNameEach) {
  Settings settings = Parse(
      "HIDE Sample Sysop\n"
      "  hide   co   sysop  \n"
      "HIDE\n"
      "Hide      \n"
      "HiDe J\x81rgen\n"
      "HIDE Sample Sysop");
  EXPECT_EQ(settings.HiddenNames,
            (std::vector<ShortText>{"Sample Sysop", "co sysop", "J\x81rgen", "Sample Sysop"}));
  // The SYSOP name is not hidden by itself; that takes a HIDE line.
  EXPECT_TRUE(Parse("SYSOP Sample Sysop\nBOXNAME Box").HiddenNames.empty());
}

TEST(SettingsTest, TaskValues) {
  struct Case { std::string_view word; int count; };
  // The count is one byte: 300 wraps to 44, 256 to 0 and -1 to 255. "$10" is read as hexadecimal,
  // 16. A word that is not a number as a whole gives 0, so "4a" is not 4.
  for (const Case& c : {Case{"4", 4}, Case{"300", 44}, Case{"256", 0}, Case{"-1", 255}, Case{"$10", 16},
                        Case{"4a", 0}, Case{"four", 0}, Case{"", 0}}) {
    Settings settings = Parse("TASK " + std::string(c.word));
    EXPECT_EQ(settings.TaskCount, c.count) << "TASK " << c.word;
  }
}

TEST(SettingsTest, OnlyALinesFirst255BytesCount) {
  const std::string blanks(250, ' ');
  // The cut falls at a different spot in each line. "BOXNAME " takes 8 bytes and leaves 255 - 8 =
  // 247 of the name; "HIDE " and 246 blanks take 251 and leave 4, "Samp"; "SYSOP Ann" and 250
  // blanks take 259, so "Example" is lost.
  Settings settings = Parse("BOXNAME " + std::string(300, 'x') + "\n" +
                            "CALLER" + blanks + "callers.bbs\n" +
                            "HIDE " + std::string(246, ' ') + "Sample Sysop\n" +
                            "SYSOP Ann" + blanks + "Example");
  EXPECT_EQ(settings.BoxName, std::string(247, 'x'));
  EXPECT_EQ(settings.CallerLogPath, "");  // the path begins past byte 255
  EXPECT_EQ(settings.HiddenNames, (std::vector<ShortText>{"Samp"}));
  EXPECT_EQ(settings.SysopName, "Ann");
}

TEST(SettingsTest, RejectedLines) {
  // A tab does not separate words, so "BOXNAME\tTab" is one unknown word. The literal after \x84
  // is split because a hex escape goes on through every hex digit, and the B would be taken into
  // it.
  for (std::string_view line :
       {";comment", "BOXNAME\tTab", "CALLERS x", "x", "\x84" "BOXNAME", "HIDE\tSysop", "HIDDEN Sysop", "TAS 4",
        "BOXNAMEX Box", "{ASK 4"}) {
    Settings settings;
    EXPECT_FALSE(ApplySettingsLine(settings, line)) << line;
  }
}

// Where a display path's missing folder is found: POSIX follows a path a folder at a
// time, Windows opens the folder whole.
#ifdef _WIN32
const std::string kFirstMissing = "no/such/dir";
#else
// The first folder of no/such/dir is already missing, so the walk stops there and the message
// names "no".
const std::string kFirstMissing = "no";
#endif

// One way for a run to end early, with what it must print in each language.
struct Ending {
  std::string Name;
  std::string Config;  // empty: no KORVEN.CFG
  std::string German;  // the console after the banner
  std::string English;
  std::string Explanation;  // the standard error: the file that ended the run, and why
};

TEST(SettingsTest, ConfigurationEndingsInBothLanguages) {
  const Ending endings[] = {
      {"no KORVEN.CFG", "",
       "Fehler, kann die KORVEN.CFG nicht finden !\n\nBearbeitung abgebrochen.\n",
       "ERROR, cant find the KORVEN.CFG !\n\nProgram halted.\n",
       "korven: open \"KORVEN.CFG\": No such file or directory\n"},
      {"unknown keyword", "BOXNAME Box\r\n  Caller x\r\n  wrong Line \r\nBOXNAME never\r\n",
       "Fehler in der CFG-Datei von KORVEN !\n\nZeile :   wrong Line \n",
       "Fehler in der CFG-Datei von KORVEN !\n\nZeile :   wrong Line \n",
       "korven: read \"KORVEN.CFG\": line 3: unknown keyword \"wrong\"\n"},
      {"load statistic not writable", "AUSLAST no/such/dir/load.bbs\r\nLASTCALL last.bbs\r\n",
       "Nicht moeglich die AuslastDatei zu schreiben !\n\nBearbeitung abgebrochen.\n",
       "ERROR, cant write the frequenzyfile.\n\nProgram halted.\n",
       "korven: open \"no/such/dir/load.bbs\": No such file or directory (at \"" + kFirstMissing + "\")\n"},
      {"last-callers file not writable", "AUSLAST load.bbs\r\nLASTCALL no/such/dir/last.bbs\r\n",
       "Nicht moeglich die LastCallerDatei zu schreiben !\n\nBearbeitung abgebrochen.\n",
       "ERROR, cant write the lastcaller file !\n\nProgram halted.\n",
       "korven: open \"no/such/dir/last.bbs\": No such file or directory (at \"" + kFirstMissing + "\")\n"},
      {"no caller log", "CALLER missing.bbs\r\nAUSLAST load.bbs\r\nLASTCALL last.bbs\r\n",
       "Fehler beim Oeffnen der CALLERS.BBS !\n", "ERROR opening the CALLERS.BBS !\n",
       "korven: open \"missing.bbs\": No such file or directory\n"},
  };
  for (const Ending& ending : endings) {
    for (bool english : {false, true}) {
      TempDir dir;
      if (!ending.Config.empty()) dir.Write("KORVEN.CFG", ending.Config);
      RunOptions options;
      if (english) options.Arguments = {"e"};
      testing::RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 0) << ending.Name;
      EXPECT_TRUE(testing::SameBytes(result.Output, (english ? kEnglishBanner : kGermanBanner) +
                                                        (english ? ending.English : ending.German)))
          << ending.Name << (english ? " (English)" : " (German)");
      EXPECT_EQ(result.ErrorOutput, ending.Explanation) << ending.Name;
    }
  }
}

TEST(SettingsTest, DisplayFilesAfterEachEnding) {
  {  // a rejected line after valid ones: neither display file is touched
    TempDir dir;
    dir.Write("load.bbs", "old");
    // The bad line comes last on purpose: both paths are already set when it is met, yet the run
    // ends before either file is probed.
    dir.Write("KORVEN.CFG", "AUSLAST load.bbs\r\nLASTCALL last.bbs\r\nBAD\r\n");
    RunIn(dir);
    EXPECT_EQ(dir.Read("load.bbs"), "old");
    EXPECT_FALSE(dir.Exists("last.bbs"));
  }
  {  // the last-callers file fails: the probe left the load statistic as it was
    TempDir dir;
    dir.Write("load.bbs", "old");
    dir.Write("KORVEN.CFG", "AUSLAST load.bbs\r\nLASTCALL none/last.bbs\r\n");
    RunIn(dir);
    EXPECT_EQ(dir.Read("load.bbs"), "old");
    // The full listing also shows that no temporary file was left behind.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"KORVEN.CFG", "load.bbs"}));
  }
  {  // no caller log: the board goes on showing the screens of the last run, and a
     // missing display file is there, empty
    TempDir dir;
    dir.Write("load.bbs", "old");
    dir.Write("KORVEN.CFG", "CALLER CALLERS.BBS\r\nAUSLAST load.bbs\r\nLASTCALL last.bbs\r\n");
    RunIn(dir);
    EXPECT_EQ(dir.Read("load.bbs"), "old");
    EXPECT_EQ(dir.Read("last.bbs"), "");
  }
}

// Both display paths may name one file: the last-callers list is written over the load
// statistic, as before.
TEST(SettingsTest, DisplayPathsMayNameTheSameFile) {
  const std::string log = testing::RecordBytes(testing::Call(testing::kDayBefore, 23, 0, testing::kReported, 1, 0));
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    RunOptions options;
    options.Profile = profile;
    // The two files as a run with a path for each writes them.
    TempDir apart;
    apart.Write("CALLERS.BBS", log);
    apart.Write("KORVEN.CFG", "CALLER CALLERS.BBS\r\nAUSLAST load.bbs\r\nLASTCALL last.bbs\r\nTASK 2\r\n");
    ASSERT_EQ(RunIn(apart, options).ExitCode, 0) << profile.Name;
    ASSERT_NE(apart.Read("load.bbs"), apart.Read("last.bbs")) << profile.Name;

    TempDir dir;
    dir.Write("CALLERS.BBS", log);
    dir.Write("KORVEN.CFG", "CALLER CALLERS.BBS\r\nAUSLAST both.bbs\r\nLASTCALL ./both.bbs\r\nTASK 2\r\n");
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << profile.Name;
    EXPECT_TRUE(testing::SameBytes(result.Output, kGermanBanner)) << profile.Name;
    EXPECT_TRUE(testing::SameBytes(dir.Read("both.bbs"), apart.Read("last.bbs"))) << profile.Name;
  }
}

TEST(SettingsTest, OddConfigurationFiles) {
  const std::string logOpenError = "Fehler beim Oeffnen der CALLERS.BBS !\n";
  struct Case { std::string name, config, console; int exitCode = 0; };
  // Rows that expect the log error use it as proof that the configuration was accepted: the run
  // got as far as opening a log that does not exist. In the Ctrl-Z row this shows that reading
  // stopped before BAD LINE. In the last row "CALLER " and 248 characters make 7 + 248 = 255,
  // which fits uncut.
  const Case cases[] = {
      // No CALLER line: the log is the standard input, which is empty here.
      {"zero bytes", "", "", 100},
      {"comments and blank lines only", "; a\r\n\r\n   \r\n;\r\n", "", 100},
      {"LF line ends", "CALLER none.bbs\nBOXNAME b\n", logOpenError},
      {"an LF ends the keyword's line", "CALLER\nx\r\n", "Fehler in der CFG-Datei von KORVEN !\n\nZeile : x\n"},
      {"Ctrl-Z hides a bad line", "CALLER none.bbs\r\n\x1A" "BAD LINE\r\n", logOpenError},
      {"a long line is cut at 255", std::string(300, 'b') + "\r\nBAD\r\n",
       "Fehler in der CFG-Datei von KORVEN !\n\nZeile : " + std::string(255, 'b') + "\n"},
      {"a line of exactly 255 characters", "CALLER " + std::string(248, 'c') + "\r\n", logOpenError},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("KORVEN.CFG", c.config);
    testing::RunResult result = RunIn(dir);
    EXPECT_EQ(result.ExitCode, c.exitCode) << c.name;
    EXPECT_TRUE(testing::SameBytes(result.Output, kGermanBanner + c.console)) << c.name;
    // No row sets a display path, so the run must not create any file.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"KORVEN.CFG"}) << c.name;
  }
}

TEST(SettingsTest, ConfigurationFoundInOtherLetterCase) {
  TempDir dir;
  dir.Write("korven.cfg", "CALLER none.bbs\r\n");
  testing::RunResult result = RunIn(dir);
  // Reaching the log error proves that korven.cfg was found and its CALLER line applied.
  EXPECT_TRUE(testing::SameBytes(result.Output, kGermanBanner + "Fehler beim Oeffnen der CALLERS.BBS !\n"));
}

// A configuration that opens but cannot be read is a system error with exit code 100, unlike one
// that cannot be found, which ends with 0.
TEST(SettingsTest, ReadErrorInsideTheConfigurationEndsEveryBuildWith100) {
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", "BOXNAME x\r\n");
    // The first read of the run is the one of KORVEN.CFG.
    RunOptions options;
    options.Profile = profile;
    // Makes the first read fail with EIO although the file itself is sound.
    options.Prepare = [](FaultInjector& faults) { faults.InjectFailure(Operation::Read, 1, EIO); };
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 100) << profile.Name;
    EXPECT_EQ(result.ErrorOutput,
              std::string(profile.Name) + ": error 100: read \"KORVEN.CFG\": Input/output error\n");
  }
}

}  // namespace
}  // namespace korven
