// SPDX-License-Identifier: MIT
// Whole runs of both builds on what a sysop's editor makes of KORVEN.CFG: a file in
// UTF-8, with or without its byte-order mark, next to one in CP437; and the endings that
// a batch file must be able to tell from a normal run by their line on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace korven {
namespace {

using testing::Call;
using testing::kLastFile;
using testing::kLoadFile;
using testing::kLogFile;
using testing::RunIn;
using testing::RunOptions;
using testing::SameBytes;
using testing::TempDir;

const BuildProfile kBuilds[] = {CheckedBuild(), DosBuild()};
const std::string kMark = "\xEF\xBB\xBF";

// The log: a call of the sysop, whose name the board wrote in CP437, between two others,
// all ending on the reported day, behind an old call so that the chart is due.
std::string BoardLogWithTheSysop() {
  const Date old{10, 12, 2026};
  std::string log = testing::RecordBytes(Call(old, 8, 0, old, 9, 0, "Old Caller"));
  log += testing::RecordBytes(Call(testing::kReported, 9, 0, testing::kReported, 9, 30, "Anna Berger"));
  log += testing::RecordBytes(Call(testing::kReported, 10, 0, testing::kReported, 10, 45, "J\x81rgen M\x94ller"));
  log += testing::RecordBytes(Call(testing::kReported, 11, 0, testing::kReported, 11, 20, "Kai Ohm"));
  return log;
}

// A configuration of that board; the names are given in the file's own encoding.
std::string BoardConfig(std::string_view box, std::string_view hide) {
  std::string config = "BOXNAME ";
  config.append(box).append("\r\nSYSOP ").append(hide).append("\r\nHIDE ").append(hide);
  config.append("\r\nCALLER CALLERS.BBS\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 2\r\n");
  return config;
}

struct Screens {
  int ExitCode = 0;
  std::string Output, ErrorOutput, LoadStat, LastCall;
};

Screens RunBoard(const std::string& config, BuildProfile profile, const std::string& log = BoardLogWithTheSysop()) {
  TempDir dir;
  dir.Write("KORVEN.CFG", config);
  dir.Write(kLogFile, log);
  RunOptions options;
  options.Profile = profile;
  testing::RunResult result = RunIn(dir, options);
  Screens screens{result.ExitCode, result.Output, result.ErrorOutput, "", ""};
  if (dir.Exists(kLoadFile)) screens.LoadStat = dir.Read(kLoadFile);
  if (dir.Exists(kLastFile)) screens.LastCall = dir.Read(kLastFile);
  return screens;
}

// However the editor wrote the file, the callers see the board's name in CP437 and the
// sysop's calls are hidden: the screens are byte for byte those of the file in CP437.
// On the code before, the UTF-8 name reached the screens as two CP437 characters each,
// the HIDE line hid nobody, and the mark made the first line an unknown keyword.
TEST(ConfigTextTest, AConfigurationInUtf8ShowsAndHidesAsOneInCp437) {
  const std::string cp437 = BoardConfig("Die B\x81" "cherkiste", "J\x81rgen M\x94ller");
  const std::string utf8 = BoardConfig("Die B\xC3\xBC" "cherkiste", "J\xC3\xBCrgen M\xC3\xB6ller");
  struct Case { std::string name, config; };
  const Case cases[] = {
      {"CP437, bytes that are no UTF-8", cp437},
      {"UTF-8", utf8},
      {"UTF-8 with its mark", kMark + utf8},
      {"UTF-8 with its mark, LF line ends and a comment first",
       kMark + "; the box\n" + "BOXNAME Die B\xC3\xBC" "cherkiste\nHIDE J\xC3\xBCrgen M\xC3\xB6ller\n"
                "CALLER CALLERS.BBS\nAUSLAST AUSLAST.BBS\nLASTCALL LASTCALL.BBS\nTASK 2\nSYSOP J\xC3\xBCrgen\n"},
      // A HIDE name in lower case still matches in either case once converted.
      {"UTF-8, the HIDE name in other letter case", BoardConfig("Die B\xC3\xBC" "cherkiste", "j\xC3\xBCrgen m\xC3\xB6LLER")},
  };
  for (BuildProfile profile : kBuilds) {
    const Screens expected = RunBoard(cp437, profile);
    ASSERT_EQ(expected.ExitCode, 0) << profile.Name;
    EXPECT_NE(expected.LastCall.find("Die B\x81" "cherkiste"), std::string::npos) << profile.Name;
    EXPECT_NE(expected.LoadStat.find("Die B\x81" "cherkiste"), std::string::npos) << profile.Name;
    EXPECT_EQ(expected.LastCall.find("rgen M"), std::string::npos) << profile.Name;
    EXPECT_NE(expected.LastCall.find("Anna Berger"), std::string::npos) << profile.Name;
    for (const Case& c : cases) {
      const Screens screens = RunBoard(c.config, profile);
      EXPECT_EQ(screens.ExitCode, 0) << profile.Name << ", " << c.name;
      EXPECT_TRUE(SameBytes(screens.Output, testing::kGermanBanner)) << profile.Name << ", " << c.name;
      EXPECT_EQ(screens.ErrorOutput, "") << profile.Name << ", " << c.name;
      EXPECT_TRUE(SameBytes(screens.LastCall, expected.LastCall)) << profile.Name << ", " << c.name;
      EXPECT_TRUE(SameBytes(screens.LoadStat, expected.LoadStat)) << profile.Name << ", " << c.name;
    }
  }
}

// Only the names are converted: a character CP437 lacks and each byte of a character
// that the 255-character cut broke become '?', while keywords, paths and TASK are taken
// as the file has them. The screens are those of a CP437 file with the converted name.
TEST(ConfigTextTest, OnlyTheNamesOfAUtf8ConfigurationAreConverted) {
  // 'BOXNAME ' and 245 letters leave two bytes of the line for a three-byte euro sign.
  struct Case { std::string name, boxLine, shown; };
  const Case cases[] = {
      {"no CP437 byte", "BOXNAME Caf\xC3\xA9 \xE2\x82\xAC 5", "Caf\x82 ? 5"},
      {"a block and a half of CP437", "BOXNAME \xE2\x96\x88 Box \xC2\xBD", "\xDB Box \xAB"},
      {"control glyphs stay out of the screen", "BOXNAME \xE2\x98\xBA Box", "? Box"},
      {"a sequence cut at 255", "BOXNAME " + std::string(245, 'x') + "\xE2\x82\xAC", std::string(245, 'x') + "??"},
  };
  for (BuildProfile profile : kBuilds) {
    for (const Case& c : cases) {
      TempDir dir;
      // The log's path holds a UTF-8 name of its own, which must be used as it is.
      dir.Write("KORVEN.CFG", c.boxLine + "\nCALLER Anrufer-\xC3\xBC.bbs\nAUSLAST AUSLAST.BBS\nLASTCALL LASTCALL.BBS\nTASK $2\n");
      dir.Write("Anrufer-\xC3\xBC.bbs", BoardLogWithTheSysop());
      RunOptions options;
      options.Profile = profile;
      testing::RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 0) << profile.Name << ", " << c.name << ": " << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput, "") << profile.Name << ", " << c.name;
      const Screens expected = RunBoard(
          "BOXNAME " + c.shown + "\r\nCALLER CALLERS.BBS\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 2\r\n", profile);
      ASSERT_TRUE(dir.Exists(kLastFile) && dir.Exists(kLoadFile)) << profile.Name << ", " << c.name;
      EXPECT_TRUE(SameBytes(dir.Read(kLastFile), expected.LastCall)) << profile.Name << ", " << c.name;
      EXPECT_TRUE(SameBytes(dir.Read(kLoadFile), expected.LoadStat)) << profile.Name << ", " << c.name;
    }
  }
}

// A line that is rejected is shown as the file has it, not converted.
TEST(ConfigTextTest, ARejectedLineOfAUtf8ConfigurationIsShownAsItIs) {
  for (BuildProfile profile : kBuilds) {
    const Screens screens = RunBoard(kMark + "BOXNAME B\xC3\xBC" "cher\r\nB\xC3\x9C" "CHER x\r\n", profile);
    EXPECT_EQ(screens.ExitCode, 0) << profile.Name;
    EXPECT_TRUE(SameBytes(screens.Output, testing::kGermanBanner + "Fehler in der CFG-Datei von KORVEN !\n\nZeile : B\xC3\x9C"
                                                                   "CHER x\n"))
        << profile.Name;
  }
}

// Every ending with a console message leaves exactly one line on standard error that
// names the file and why, so that a batch file that logs a non-empty standard error
// sees it. On the code before, a rejected line and a log that is too old left nothing
// there, and a path with a blank said only that the file was not found.
TEST(ConfigTextTest, EveryEndingWithAMessageLeavesOneLineOnStandardError) {
  const std::string tooOld = testing::RecordBytes(Call({10, 12, 2026}, 8, 0, {10, 12, 2026}, 9, 0));
  struct Case { std::string name, config, log, console, error; };
  const std::string rest = "\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\n";
  const std::string blanks = " (a path cannot hold blanks: the words after it on its line are no part of it)";
  const Case cases[] = {
      {"a misspelled keyword", "; the box\r\nCALER CALLERS.BBS" + rest, tooOld,
       "Fehler in der CFG-Datei von KORVEN !\n\nZeile : CALER CALLERS.BBS\n",
       ": read \"KORVEN.CFG\": line 2: unknown keyword \"CALER\"\n"},
      {"lines counted over LF, CR and CR LF, a mark before the first", kMark + "BOXNAME x\n\rSYSOP y\r\nTASKS 2\n", "",
       "Fehler in der CFG-Datei von KORVEN !\n\nZeile : TASKS 2\n",
       ": read \"KORVEN.CFG\": line 4: unknown keyword \"TASKS\"\n"},
      {"a tab in the keyword", "CALLER\tCALLERS.BBS\n", "",
       "Fehler in der CFG-Datei von KORVEN !\n\nZeile : CALLER\tCALLERS.BBS\n",
       ": read \"KORVEN.CFG\": line 1: unknown keyword \"CALLER\\tCALLERS.BBS\"\n"},
      {"a log too old", "CALLER CALLERS.BBS" + rest, tooOld,
       "Sorry, Deine CALLERS.BBS ist zu ALT ! Verwende eine NEUE !\n\n",
       ": read \"CALLERS.BBS\": too old: no call in it ended yesterday or later, so there is no chart; "
       "both display files deleted\n"},
      {"a log path with a blank", "CALLER my callers.bbs" + rest, tooOld, "Fehler beim Oeffnen der CALLERS.BBS !\n",
       ": open \"my\": No such file or directory" + blanks + "\n"},
      {"a display path with a blank", "CALLER CALLERS.BBS\r\nLASTCALL board/my files/lastcall.bbs\r\n", tooOld,
       "Nicht moeglich die LastCallerDatei zu schreiben !\n\nBearbeitung abgebrochen.\n",
       ": open \"board/my\": No such file or directory (at \"board\")" + blanks + "\n"},
      {"a path line with a comment after it is no blank", "CALLER none.bbs ; the log" + rest, tooOld,
       "Fehler beim Oeffnen der CALLERS.BBS !\n", ": open \"none.bbs\": No such file or directory\n"},
  };
  for (BuildProfile profile : kBuilds) {
    for (const Case& c : cases) {
      TempDir dir;
      dir.Write("KORVEN.CFG", c.config);
      if (!c.log.empty()) dir.Write(kLogFile, c.log);
      RunOptions options;
      options.Profile = profile;
      testing::RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 0) << profile.Name << ", " << c.name;
      EXPECT_TRUE(SameBytes(result.Output, testing::kGermanBanner + c.console)) << profile.Name << ", " << c.name;
      EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + c.error) << profile.Name << ", " << c.name;
    }
  }
}

// A log on the standard input that is too old is named so.
TEST(ConfigTextTest, ALogTooOldOnTheStandardInputIsNamedSo) {
  for (BuildProfile profile : kBuilds) {
    TempDir dir;
    dir.Write("KORVEN.CFG", "BOXNAME x\r\n");
    RunOptions options;
    options.Profile = profile;
    options.Input = testing::RecordBytes(Call({10, 12, 2026}, 8, 0, {10, 12, 2026}, 9, 0));
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << profile.Name;
    EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) +
                                      ": read \"standard input\": too old: no call in it ended yesterday or later, so "
                                      "there is no chart; both display files deleted\n")
        << profile.Name;
  }
}

}  // namespace
}  // namespace korven
