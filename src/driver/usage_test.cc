// SPDX-License-Identifier: MIT
// --help and --version of every program: they answer and touch no file.
#include "driver/usage.h"

#include <gtest/gtest.h>

#include <map>

#include "test_support.h"

namespace korven {
namespace {

using testing::BinaryOptions;
using testing::RunBinary;
using testing::TempDir;

const std::string kVersion = KORVEN_VERSION;
// What --version of a program shows, whole: its name and version, then the copyright.
std::string VersionOutput(std::string_view name) {
  return std::string(name) + " " + kVersion + "\n" + std::string(kCopyright) + "\n" + std::string(kLicenceLine) + "\n";
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.Names()) files[name] = dir.Read(name);
  return files;
}

// A board whose every run would change its folder: the display files are made and the
// old calls pruned from the log.
void WriteBoard(const TempDir& dir) {
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  std::string log;
  for (int i = 0; i < 40; ++i) {
    testing::TestCall call;
    call.Login = call.Logoff = testing::DaysBefore(testing::RunOptions{}.Today, i < 20 ? 12 : (40 - i) / 4);
    log += testing::RecordBytes(call);
  }
  dir.Write(testing::kLogFile, log);
}

TEST(UsageTest, HelpAndVersionInProcessTouchNothing) {
  // The version is checked whole, the usage by its first line.
  struct Case { std::string_view argument; std::string output; bool whole; };
  const Case cases[] = {
      {"--version", VersionOutput("korven"), true},
      {"--help", "usage: korven [WORD]\n", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteBoard(dir);
    const auto before = Snapshot(dir);
    testing::RunOptions options;
    options.Arguments = {c.argument};
    testing::RunResult result = testing::RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << c.argument;
    EXPECT_EQ(c.whole ? result.Output : result.Output.substr(0, c.output.size()), c.output) << c.argument;
    EXPECT_EQ(result.ErrorOutput, "") << c.argument;
    EXPECT_EQ(Snapshot(dir), before) << c.argument;
  }
}

TEST(UsageTest, EveryOtherCommandLineIsARunInEnglish) {
  using Arguments = std::vector<std::string_view>;
  for (const Arguments& arguments : {Arguments{"--help", "--version"}, Arguments{"--help", "--help"},
                                     Arguments{"--HELP"}, Arguments{"--help "}, Arguments{"-h"},
                                     Arguments{"--versions"}, Arguments{"-v"}}) {
    TempDir dir;
    WriteBoard(dir);
    const std::string log = dir.Read(testing::kLogFile);
    testing::RunOptions options;
    options.Arguments = arguments;
    testing::RunResult result = testing::RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << arguments[0];
    EXPECT_TRUE(testing::SameBytes(result.Output, testing::kEnglishBanner)) << arguments[0];
    EXPECT_LT(dir.Read(testing::kLogFile).size(), log.size()) << arguments[0];
  }
}

// The copyright line the programs show is the one of the licence they are shipped under.
TEST(UsageTest, TheCopyrightLineIsTheLicencesOwn) {
  const std::string licence = testing::ReadFile(KORVEN_LICENSE);
  ASSERT_FALSE(licence.empty()) << "cannot read " << KORVEN_LICENSE;
  EXPECT_EQ(licence.substr(0, licence.find('\n')), "MIT License");
  EXPECT_NE(licence.find("\n" + std::string(kCopyright) + "\n"), std::string::npos) << licence;
  EXPECT_TRUE(kLicenceLine.starts_with(licence.substr(0, licence.find('\n')) + ":")) << kLicenceLine;
}

TEST(UsageTest, ConsoleFailureOfTheAnswerIsReported) {
  TempDir dir;
  testing::RunOptions options;
  options.Arguments = {"--version"};
  options.Prepare = [](FaultInjector& faults) { faults.InjectFailure(Operation::Console, 1, ENOSPC); };
  testing::RunResult result = testing::RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 101);
  EXPECT_EQ(result.ErrorOutput, "korven: error 101: console write \"standard output\": No space left on device\n");
  EXPECT_EQ(result.Operations, 1u);
}

// Each program in a board's folder, whose files must come out as they went in.
TEST(UsageTest, EveryProgramAnswersInABoardsFolderAndTouchesNothing) {
  struct Program { std::string binary; std::string name; std::string usage; };
  const Program programs[] = {
      {KORVEN_BINARY, "korven", "usage: korven [WORD]\n"},
      {KORVEN_DOS_BINARY, "korven-dos", "usage: korven-dos [WORD]\n"},
      {KORVEN_VIEW_BINARY, "korven-view", "usage: korven-view [--html] [--color[=auto|always|never]] [--plain] [--rows N] [--] FILE...\n"},
      {KORVEN_MKBOARD_BINARY, "korven-mkboard", "usage: korven-mkboard [--days N]"},
  };
  for (const Program& program : programs) {
    for (const std::string argument : {"--help", "--version"}) {
      TempDir dir;
      WriteBoard(dir);
      const auto before = Snapshot(dir);
      BinaryOptions options;
      options.Arguments = {argument};
      testing::RunResult result = RunBinary(program.binary, dir.Path(), options);
      const bool version = argument == "--version";
      const std::string expected = version ? VersionOutput(program.name) : program.usage;
      EXPECT_EQ(result.ExitCode, 0) << program.name << " " << argument;
      EXPECT_EQ(version ? result.Output : result.Output.substr(0, expected.size()), expected)
          << program.name << " " << argument;
      // The help of a Unix tool: what it does, its exit status and where its manual is.
      if (!version) {
        EXPECT_NE(result.Output.find("\nExit status: 0 "), std::string::npos) << program.name;
        EXPECT_TRUE(result.Output.ends_with("\nManual: man " + program.name + "\n")) << program.name;
      }
      EXPECT_EQ(result.ErrorOutput, "") << program.name << " " << argument;
      EXPECT_EQ(Snapshot(dir), before) << program.name << " " << argument;
    }
  }
}

}  // namespace
}  // namespace korven
