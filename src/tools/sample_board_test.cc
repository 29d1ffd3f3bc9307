// SPDX-License-Identifier: MIT
// The sample board a seed makes, and korven-mkboard's command line.
#include "tools/sample_board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "callerlog/caller_record.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return hash;
}

// A sysop reports a board by its seed and date: the same options make the same log,
// byte for byte, with any compiler, C++ library and byte order.
TEST(SampleBoardTest, SeedMakesTheSameLogEverywhere) {
  struct Case {
    SampleBoardOptions Options;
    std::size_t Records;
    std::uint64_t Hash;
  };
  const Case cases[] = {
      {{.Today = {22, 12, 2026}, .Seed = 7}, 0, 2007148713035417058u},
      {{.Today = {1, 3, 2024}, .Days = 3, .Lines = 9, .Seed = 20261222}, 0, 2772108441877354708u},
      {{.Today = {22, 12, 2026}, .Days = 6, .Records = 8001}, 8001, 710017160430658079u},
  };
  for (const Case& c : cases) {
    const std::string log = SampleCallerLog(c.Options);
    ASSERT_EQ(log.size() % 128, 0u);
    if (c.Records != 0) {
      EXPECT_EQ(log.size() / 128, c.Records);
    }
    EXPECT_EQ(Fnv1a(log), c.Hash) << "seed " << c.Options.Seed << ", " << log.size() / 128 << " records";
  }
}

// The board's own callers list shows only calls whose flags word has the completed-call
// flag, so every sample call carries it, as the board writes it: the low byte first.
TEST(SampleBoardTest, EveryCallIsMarkedCompleted) {
  const std::string log = SampleCallerLog({.Today = {22, 12, 2026}, .Seed = 3});
  ASSERT_FALSE(log.empty());
  for (std::size_t at = 0; at < log.size(); at += kRecordSize) {
    const CallerRecord record = CallerRecord::FromBytes(std::string_view(log).substr(at));
    ASSERT_EQ(record.Word(record_offset::kFlags), kCompletedCallFlag) << "record " << at / kRecordSize;
    ASSERT_EQ(log.substr(at + 82, 2), std::string("\x00\x80", 2)) << "record " << at / kRecordSize;
  }
}

// The folder is made as `mkdir -p` makes it, with the folders on its way; one that is
// there already is used as it is.
TEST(SampleBoardTest, MakesItsFolder) {
  TempDir dir;
  dir.Write("kept", "x");
  struct Case { std::string folder, at; };
  const Case cases[] = {
      {"new/board//nested/", dir.Path("new/board/nested")},
      {dir.Path("absolute/board"), dir.Path("absolute/board")},
      {".", dir.Path()},
  };
  for (const auto& [folder, at] : cases) {
    testing::BinaryOptions options;
    options.Arguments = {"--today", "22.12.2026", folder};
    testing::RunResult result = testing::RunBinary(KORVEN_MKBOARD_BINARY, dir.Path(), options);
    EXPECT_EQ(result.ExitCode, 0) << folder << ": " << result.ErrorOutput;
    EXPECT_EQ(result.ErrorOutput, "") << folder;
    EXPECT_EQ(testing::ReadFile(at + "/KORVEN.CFG"), SampleConfig(4)) << folder;
    EXPECT_EQ(testing::ReadFile(at + "/callers.bbs"), SampleCallerLog({.Today = {22, 12, 2026}})) << folder;
    EXPECT_EQ(testing::TempDirNames(at).size(), folder == "." ? 5u : 2u) << folder;
  }
  EXPECT_EQ(dir.Read("kept"), "x");  // beside the board made in "."
}

// A file where a folder should be: nothing is written, and the line names that file.
TEST(SampleBoardTest, AFileInThePlaceOfTheFolder) {
  TempDir dir;
  dir.Write("taken", "x");
  for (const std::string& folder : {std::string("taken"), std::string("taken/board")}) {
    testing::BinaryOptions options;
    options.Arguments = {folder};
    testing::RunResult result = testing::RunBinary(KORVEN_MKBOARD_BINARY, dir.Path(), options);
    EXPECT_EQ(result.ExitCode, 1) << folder;
    EXPECT_EQ(result.ErrorOutput, "korven-mkboard: cannot create the folder \"taken\": Not a directory\n") << folder;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"taken"}) << folder;
  }
}

// A folder that holds a board already may be a real one: without --force its KORVEN.CFG
// and caller log stay as they are, and the line says why; with it both are replaced. On
// the code before, both were replaced without a word.
TEST(SampleBoardTest, AnExistingBoardIsReplacedOnlyWithForce) {
  struct Case { std::string name; std::vector<std::string> present; };
  const Case cases[] = {
      {"both files", {"KORVEN.CFG", "callers.bbs"}},
      {"the configuration alone", {"KORVEN.CFG"}},
      {"the caller log alone", {"callers.bbs"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& name : c.present) dir.Write(name, "the board's own " + name);
    testing::BinaryOptions options;
    options.Arguments = {"--today", "22.12.2026", "."};
    testing::RunResult refused = testing::RunBinary(KORVEN_MKBOARD_BINARY, dir.Path(), options);
    EXPECT_EQ(refused.ExitCode, 1) << c.name;
    EXPECT_EQ(refused.ErrorOutput, "korven-mkboard: \"./" + c.present.front() +
                                       "\" is there already; --force replaces the board's KORVEN.CFG and callers.bbs\n")
        << c.name;
    EXPECT_EQ(dir.Names().size(), c.present.size()) << c.name;
    for (const std::string& name : c.present) EXPECT_EQ(dir.Read(name), "the board's own " + name) << c.name;

    options.Arguments = {"--force", "--today", "22.12.2026", "."};
    testing::RunResult forced = testing::RunBinary(KORVEN_MKBOARD_BINARY, dir.Path(), options);
    EXPECT_EQ(forced.ExitCode, 0) << c.name << ": " << forced.ErrorOutput;
    EXPECT_EQ(dir.Read("KORVEN.CFG"), SampleConfig(4)) << c.name;
    EXPECT_EQ(dir.Read("callers.bbs"), SampleCallerLog({.Today = {22, 12, 2026}})) << c.name;
  }
}

// --nodes N makes a board whose N lines write a log each, as the board names them: each
// log holds its line's calls, and KORVEN on it writes the screens of the board with one
// log of the same calls.
TEST(SampleBoardTest, ABoardOfLinesThatWriteALogEach) {
  TempDir nodes, one;
  testing::BinaryOptions options;
  options.Arguments = {"--nodes", "3", "--seed", "5", "--today", "22.12.2026", "."};
  testing::RunResult made = testing::RunBinary(KORVEN_MKBOARD_BINARY, nodes.Path(), options);
  ASSERT_EQ(made.ExitCode, 0) << made.ErrorOutput;
  EXPECT_EQ(nodes.Names(), (std::vector<std::string>{"KORVEN.CFG", "callers01.bbs", "callers02.bbs", "callers03.bbs"}));
  EXPECT_NE(nodes.Read("KORVEN.CFG").find("\r\nCALLER   callers*\r\n"), std::string::npos);
  EXPECT_NE(nodes.Read("KORVEN.CFG").find("\r\nTASK     3\r\n"), std::string::npos);
  for (int line = 1; line <= 3; ++line) {
    const std::string log = nodes.Read("callers0" + std::to_string(line) + ".bbs");
    ASSERT_FALSE(log.empty());
    for (std::size_t at = 0; at < log.size(); at += kRecordSize) {
      ASSERT_EQ(ReadLE16(log.data() + at + record_offset::kTaskNumber), line) << "line " << line << ", record " << at / kRecordSize;
    }
  }
  options.Arguments = {"--lines", "3", "--seed", "5", "--today", "22.12.2026", "."};
  ASSERT_EQ(testing::RunBinary(KORVEN_MKBOARD_BINARY, one.Path(), options).ExitCode, 0);
  for (const TempDir* board : {&nodes, &one}) {
    testing::RunOptions run;
    run.Today = {22, 12, 2026};
    testing::RunResult result = testing::RunIn(*board, run);
    EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  }
  EXPECT_TRUE(testing::SameBytes(nodes.Read("auslast.bbs"), one.Read("auslast.bbs")));
  EXPECT_TRUE(testing::SameBytes(nodes.Read("lastcall.bbs"), one.Read("lastcall.bbs")));
  // Without --force a line's log that is there already keeps the board as it is.
  options.Arguments = {"--nodes", "3", "."};
  testing::RunResult refused = testing::RunBinary(KORVEN_MKBOARD_BINARY, nodes.Path(), options);
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_EQ(refused.ErrorOutput, "korven-mkboard: \"./KORVEN.CFG\" is there already; --force replaces the board's KORVEN.CFG and lines' logs\n");
}

// A wrong command line is named in the first line; the usage follows; nothing is written.
TEST(SampleBoardTest, NamesWhatIsWrongOnTheCommandLine) {
  using Arguments = std::vector<std::string>;
  struct Case { Arguments arguments; std::string problem; };
  const Case cases[] = {
      {{"--bogus", "board"}, "unknown option --bogus"},
      {{"board", "-x"}, "unknown option -x"},
      {{"--\x1b[2J", "board"}, "unknown option --\\x1b[2J"},
      {{"--days", "0", "board"}, "--days needs a number from 1 to 60"},
      {{"--days", "61", "board"}, "--days needs a number from 1 to 60"},
      {{"--lines", "4x", "board"}, "--lines needs a number from 1 to 99"},
      {{"--nodes", "0", "board"}, "--nodes needs a number from 1 to 99"},
      {{"--nodes", "3", "--lines", "4", "board"}, "--nodes N makes a board of N lines: --lines cannot name another number"},
      {{"--records", "", "board"}, "--records needs a number from 1 to 8001"},
      {{"--seed", "-1", "board"}, "--seed needs a number from 0 to 1073741824"},
      {{"board", "--days"}, "--days needs a number from 1 to 60"},
      {{"--today", "30.02.2026", "board"}, "--today needs a day the calendar has, DD.MM.YYYY from 1981 to 2107"},
      {{"--today", "22.12.26", "board"}, "--today needs a day the calendar has, DD.MM.YYYY from 1981 to 2107"},
      {{"--today", "22.12.2026x", "board"}, "--today needs a day the calendar has, DD.MM.YYYY from 1981 to 2107"},
      {{"board", "other"}, "one folder only, not also \"other\""},
      {{""}, "an empty name is no folder"},
      {{}, "no folder to write the board into"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    testing::BinaryOptions options;
    options.Arguments = c.arguments;
    testing::RunResult result = testing::RunBinary(KORVEN_MKBOARD_BINARY, dir.Path(), options);
    EXPECT_EQ(result.ExitCode, 2) << c.problem;
    EXPECT_EQ(result.ErrorOutput.substr(0, result.ErrorOutput.find('\n') + 1), "korven-mkboard: " + c.problem + "\n");
    EXPECT_TRUE(result.ErrorOutput.ends_with("\nusage: korven-mkboard [--days N] [--lines N] [--nodes N] [--records N] [--seed N] "
                                             "[--today DD.MM.YYYY] [--force] DIRECTORY\n       korven-mkboard --help | --version\n"))
        << c.problem;
    EXPECT_TRUE(dir.Names().empty()) << c.problem;
  }
}

}  // namespace
}  // namespace korven
