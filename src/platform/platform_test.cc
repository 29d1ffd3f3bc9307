// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>

#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

struct Harness {
  explicit Harness(const TempDir& dir, BuildProfile profile = CheckedBuild()) {
    directory = testing::OpenDirectory(dir.Path());
    errors = testing::MemoryFile();
    PlatformOptions options;
    options.Profile = profile;
    options.Directory = directory;
    options.ErrorOutput = errors;
    platform.emplace(options);
  }
  ~Harness() {
    testing::CloseDescriptor(directory);
    testing::CloseDescriptor(errors);
  }
  std::string Errors() const { return testing::ReadDescriptor(errors); }
  int directory = -1;
  int errors = -1;
  std::optional<Platform> platform;
};

TEST(PlatformTest, ErrorNumbers) {
  struct Case { Operation operation; int error; int number; };
  std::vector<Case> cases = {Case{Operation::Open, ENOENT, 2}, Case{Operation::Create, ENOTDIR, 3},
                             Case{Operation::Open, EMFILE, 4}, Case{Operation::Create, EACCES, 5},
                             Case{Operation::Rename, EROFS, 5}, Case{Operation::Read, EIO, 100},
                             Case{Operation::Write, EIO, 101}, Case{Operation::Write, ENOSPC, 101},
                             Case{Operation::Read, ENOMEM, 203}};
#ifdef EDQUOT
  cases.push_back(Case{Operation::Flush, EDQUOT, 101});
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorNumber(c.operation, c.error), c.number) << OperationName(c.operation) << " errno " << c.error;
  }
}

TEST(PlatformTest, CheckedBuildEndsAtAFailureWithOneErrorLine) {
  TempDir dir;
  Harness harness(dir);
  try {
    harness.platform->OpenForReading("missing.bbs");
    FAIL() << "the run went on";
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.ExitCode, 2);
  }
  EXPECT_EQ(harness.Errors(), "korven: error 2: open \"missing.bbs\": No such file or directory\n");
}

TEST(PlatformTest, QuotedPathKeepsTheErrorLineOneLine) {
  struct Case { std::string path; std::string shown; };
  const Case cases[] = {
      {"CALLERS.BBS", "CALLERS.BBS"},
      {"/bbs/max/misc/LASTCALL.BBS", "/bbs/max/misc/LASTCALL.BBS"},
      {"", ""},
      {"log\nfile", "log\\nfile"},            // a POSIX file name may hold one
      {"a\r\n\tb", "a\\r\\n\\tb"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},       // a terminal's escape sequence is shown, not obeyed
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"C:\\MAX\\CALLERS.BBS", "C:\\\\MAX\\\\CALLERS.BBS"},  // a backslash is doubled, so \n stays unambiguous
      {"say\"hi\"", "say\\\"hi\\\""},
      {"J\xC3\xBCrgen/\xE2\x94\x82/\xF0\x9F\x93\x9E", "J\xC3\xBCrgen/\xE2\x94\x82/\xF0\x9F\x93\x9E"},  // UTF-8 names
      {"J\x81rgen", "J\\x81rgen"},             // a CP437 byte on its own is no UTF-8
      {"\xC2\x9B" "2J", "\\xc2\\x9b2J"},     // C1 control CSI in UTF-8
      {"\xC0\xAF", "\\xc0\\xaf"},            // an overlong slash
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},   // a UTF-16 surrogate
      {"\xE2\x80\xA8", "\\xe2\\x80\\xa8"},   // the line separator
      {"\xE2\x80\xAE" "txt.exe", "\\xe2\\x80\\xaetxt.exe"},  // the right-to-left override
      {"\xE2\x94", "\\xe2\\x94"},            // cut short at the end
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedPath(c.path), c.shown) << ::testing::PrintToString(c.path);
}

TEST(PlatformTest, ErrorLineQuotesThePath) {
  TempDir dir;
  Harness harness(dir);
  EXPECT_THROW(harness.platform->OpenForReading("no\nsuch\x1b.bbs"), RunEnded);
  EXPECT_EQ(harness.Errors(), "korven: error 2: open \"no\\nsuch\\x1b.bbs\": No such file or directory\n");
}

TEST(PlatformTest, DosBuildPassesFailuresOver) {
  TempDir dir;
  Harness harness(dir, DosBuild());
  File file = harness.platform->OpenForReading("missing.bbs");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(harness.platform->Delete("missing.bbs"));
  EXPECT_EQ(harness.Errors(), "");
}

TEST(PlatformTest, DosBuildUsesTheFirst79CharactersOfAPath) {
  TempDir dir;
  Harness harness(dir, DosBuild());
  std::string name(79, 'n');
  File file = harness.platform->Create(name + "-ignored");
  ASSERT_TRUE(file.IsOpen());
  harness.platform->Close(file);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
}

TEST(PlatformTest, InjectedFailureHitsExactlyTheChosenOperation) {
  TempDir dir;
  Harness harness(dir, DosBuild());
  harness.platform->InjectFailure(2, ENOSPC);
  File file = harness.platform->Create("a.bbs");  // operation 1
  ASSERT_TRUE(file.IsOpen());
  EXPECT_FALSE(harness.platform->Write(file, "lost"));   // operation 2
  EXPECT_TRUE(harness.platform->Write(file, "kept"));    // operation 3
  EXPECT_TRUE(harness.platform->Close(file));
  EXPECT_EQ(harness.platform->OperationCount(), 4u);
  EXPECT_EQ(dir.Read("a.bbs"), "kept");
}

#ifndef _WIN32
// A pipe stands for every file that is not a regular one: a device such as /dev/null
// named as a display file behaves the same, and a test must not risk the host's own.
TEST(PlatformTest, DeleteLeavesPipesAndDevicesAlone) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe", dir.Path("link").c_str()), 0);
  Harness harness(dir);
  EXPECT_TRUE(harness.platform->Delete("pipe"));
  EXPECT_TRUE(dir.Exists("pipe"));
  // A link is the sysop's name for the file: the link goes, what it names stays.
  EXPECT_TRUE(harness.platform->Delete("link"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"pipe"});
  EXPECT_TRUE(harness.platform->Delete(""));
  EXPECT_EQ(harness.Errors(), "");
}

// What a console line looks like on a terminal with the given locale.
std::string OnTerminal(const char* locale, std::string_view text) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  ::grantpt(master);
  ::unlockpt(master);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  ::setenv("LC_ALL", locale, 1);
  PlatformOptions options;
  options.Output = terminal;
  Platform platform(options);
  ::setenv("LC_ALL", saved.c_str(), 1);
  platform.ConsoleLine(text);
  std::string shown(256, '\0');
  ssize_t length = ::read(master, shown.data(), shown.size());
  shown.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
  ::close(terminal);
  ::close(master);
  return shown;
}

TEST(PlatformTest, ConsoleShowsCp437AsUtf8OnlyOnAUtf8Terminal) {
  // The terminal turns the line end into CR LF.
  EXPECT_EQ(OnTerminal("C.UTF-8", "f\x81r \xB3"), "f\xC3\xBCr \xE2\x94\x82\r\n");
  EXPECT_EQ(OnTerminal("C", "f\x81r"), "f\x81r\r\n");
}
#else
KORVEN_NOT_ON_WINDOWS(PlatformTest, DeleteLeavesPipesAndDevicesAlone, "named pipes made by mkfifo, symbolic links")
KORVEN_NOT_ON_WINDOWS(PlatformTest, ConsoleShowsCp437AsUtf8OnlyOnAUtf8Terminal,
                      "a pseudo-terminal and the locale; the console's code page decides there")
#endif

}  // namespace
}  // namespace korven
