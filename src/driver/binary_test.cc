// SPDX-License-Identifier: MIT
// Whole runs of the real korven and korven-dos binaries.
#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <thread>

#include "callerlog/caller_record.h"
#include "callerlog/log_files.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::BinaryOptions;
using testing::TestCall;
using testing::kLastFile;
using testing::kLoadFile;
using testing::kLogFile;
using testing::RunBinary;
using testing::SameBytes;
using testing::kEnglishBanner;
using testing::kGermanBanner;
using testing::TempDir;

const std::string kKorven = KORVEN_BINARY;
const std::string kKorvenDos = KORVEN_DOS_BINARY;

using testing::SystemToday;

using testing::SerialOf;

std::string BoardLog(std::size_t records, std::size_t oldRecords) {
  return testing::BoardLog(records, oldRecords, SystemToday());
}

// The files an in-process run with today's date leaves for this log and configuration.
struct Expected {
  explicit Expected(const std::string& log, const std::string& config = testing::StandardConfig()) {
    dir.Write("KORVEN.CFG", config);
    dir.Write(kLogFile, log);
    testing::RunOptions options;
    options.Today = SystemToday();
    EXPECT_EQ(testing::RunIn(dir, options).ExitCode, 0);
  }
  std::string Read(std::string_view name) const { return dir.Read(name); }
  TempDir dir;
};

TEST(BinaryTest, WithoutConfiguration) {
  TempDir dir;
  testing::RunResult result = RunBinary(kKorven, dir.Path());
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(SameBytes(result.Output, kGermanBanner +
                                           "Fehler, kann die KORVEN.CFG nicht finden !\n\nBearbeitung abgebrochen.\n"));
  EXPECT_TRUE(dir.Names().empty());
}

TEST(BinaryTest, WithoutCallerLog) {
  for (const std::string& binary : {kKorven, kKorvenDos}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    BinaryOptions options;
    options.Arguments = {"en"};
    testing::RunResult result = RunBinary(binary, dir.Path(), options);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_TRUE(SameBytes(result.Output, " KORVEN, a LastCaller and Frequenzystatistic for Maximus \n"
                                         " KORVEN 1.0 - freeware for sysops \n\nERROR opening the CALLERS.BBS !\n"));
    EXPECT_EQ(dir.Read(kLoadFile), "");
    EXPECT_EQ(dir.Read(kLastFile), "");
  }
}

#ifndef _WIN32
// A tab belongs to a configuration word, so a path can hold one; with a terminal's
// escape sequence beside it, the error line must still be one line of visible text.
TEST(BinaryTest, ErrorLineForAPathWithControlCharacters) {
  const std::string name = "log\tname\x1b[2J.bbs";
  for (const std::string& binary : {kKorven, kKorvenDos}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", "CALLER " + name + "\r\nAUSLAST load.bbs\r\nLASTCALL last.bbs\r\nTASK 2\r\n");
    dir.Write(name, "");
    testing::RunResult result = RunBinary(binary, dir.Path());
    const std::string program = binary == kKorven ? "korven" : "korven-dos";
    EXPECT_EQ(result.ExitCode, 100) << program;
    EXPECT_EQ(result.ErrorOutput,
              program + ": error 100: read \"log\\tname\\x1b[2J.bbs\": the caller log is empty\n");
    EXPECT_EQ(dir.Read(name), "");
  }
}
#else
KORVEN_NOT_ON_WINDOWS(BinaryTest, ErrorLineForAPathWithControlCharacters, "file names with control characters")
#endif

#ifdef _WIN32
// Windows renames nothing over a file another program holds open. A line that has the
// log open for the whole run (and writes to it before and after) makes the run wait its
// bound for the line, then rewrite the log in its own file: the run ends cleanly, and
// the line's handle still names the log, so both of its records are there.
TEST(BinaryTest, ALogHeldOpenByALineLosesNothing) {
  const std::string log = BoardLog(300, 100);
  const std::string before = testing::SerialRecord(900001, SystemToday());
  const std::string after = testing::SerialRecord(900002, SystemToday());
  Expected expected(log + before);
  for (const std::string& binary : {kKorven, kKorvenDos}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    dir.Write(kLogFile, log);
    // Opened as the C runtime opens a file: shared for reading and writing only.
    int line = ::_open(dir.Path(kLogFile).c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT);
    ASSERT_GE(line, 0);
    ASSERT_EQ(::_write(line, before.data(), kRecordSize), static_cast<int>(kRecordSize));
    const auto started = std::chrono::steady_clock::now();
    testing::RunResult result = RunBinary(binary, dir.Path());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(::_write(line, after.data(), kRecordSize), static_cast<int>(kRecordSize));
    ::_close(line);
    EXPECT_EQ(result.ExitCode, 0) << binary;
    EXPECT_EQ(result.ErrorOutput, "") << binary;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), expected.Read(kLogFile) + after)) << binary;
    EXPECT_TRUE(SameBytes(dir.Read(kLastFile), expected.Read(kLastFile))) << binary;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK",
                                                     "LASTCALL.BBS"}));
    std::printf("[ held ] %s waited %lld ms for the line\n", binary.c_str(), static_cast<long long>(took.count()));
  }
}
#endif

TEST(BinaryTest, BothBuildsMatchTheInProcessRun) {
  const std::string log = BoardLog(300, 40);
  Expected expected(log, testing::StandardConfig("Binary Box", 3));
  for (const std::string& binary : {kKorven, kKorvenDos}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig("Binary Box", 3));
    dir.Write(kLogFile, log);
    testing::RunResult result = RunBinary(binary, dir.Path());
    EXPECT_EQ(result.ExitCode, 0) << binary << ": " << result.ErrorOutput;
    EXPECT_TRUE(SameBytes(result.Output, kGermanBanner));
    for (std::string_view name : {kLoadFile, kLastFile, kLogFile}) {
      EXPECT_TRUE(SameBytes(dir.Read(name), expected.Read(name))) << binary << " " << name;
    }
  }
}

// A KORVEN.CFG written by a Linux editor or a here-document has LF line ends: each LF
// ends a line, whether the file opens with a comment or with CALLER, and the run is
// the one of the same file with CR LF line ends.
TEST(BinaryTest, ConfigurationWithLinuxLineEnds) {
  const std::string log = BoardLog(300, 40);
  Expected expected(log, testing::StandardConfig("Binary Box", 3));
  const std::string commentFirst = "; written on Linux\nBOXNAME Binary Box\nCALLER CALLERS.BBS\n"
                                   "AUSLAST AUSLAST.BBS\nLASTCALL LASTCALL.BBS\nTASK 3\n";
  const std::string callerFirst = "CALLER CALLERS.BBS\nAUSLAST AUSLAST.BBS\nLASTCALL LASTCALL.BBS\n"
                                  "BOXNAME Binary Box\nTASK 3";
  for (const std::string& binary : {kKorven, kKorvenDos}) {
    for (const std::string& config : {commentFirst, callerFirst}) {
      TempDir dir;
      dir.Write("KORVEN.CFG", config);
      dir.Write(kLogFile, log);
      testing::RunResult result = RunBinary(binary, dir.Path());
      const std::string which = binary + (config == commentFirst ? ", comment first" : ", CALLER first");
      EXPECT_EQ(result.ExitCode, 0) << which << ": " << result.ErrorOutput;
      EXPECT_TRUE(SameBytes(result.Output, kGermanBanner)) << which;
      for (std::string_view name : {kLoadFile, kLastFile, kLogFile}) {
        EXPECT_TRUE(SameBytes(dir.Read(name), expected.Read(name))) << which << " " << name;
      }
    }
  }
}

// A full device where a display file or the console goes: the checked build ends with
// 101 before the display file it did not reach is written and before the log is pruned;
// the DOS build passes the failure over and finishes the run.
TEST(BinaryTest, AFullDeviceForADisplayFileOrTheConsole) {
  if (!testing::HasFullDevice()) GTEST_SKIP() << "this system has no /dev/full";
  struct Case {
    std::string config;
    std::optional<std::string> outputPath;
    std::string unreached;  // the display file the checked run ends before
    std::string error;
    std::size_t dosBytes;   // that file's size after the DOS run
  };
  const Case cases[] = {
      {"CALLER CALLERS.BBS\r\nAUSLAST /dev/full\r\nLASTCALL last.bbs\r\nTASK 2\r\n", std::nullopt, "last.bbs",
       "korven: error 101: write \"/dev/full\": No space left on device\n", 2070},
      {testing::StandardConfig(), "/dev/full", std::string(kLoadFile),
       "korven: error 101: console write \"standard output\": No space left on device\n", 5973},
  };
  const std::string log = BoardLog(60, 10);
  for (const Case& c : cases) {
    for (const std::string& binary : {kKorven, kKorvenDos}) {
      TempDir dir;
      dir.Write("KORVEN.CFG", c.config);
      dir.Write(kLogFile, log);
      BinaryOptions options;
      options.OutputPath = c.outputPath;
      testing::RunResult result = RunBinary(binary, dir.Path(), options);
      const std::string unreached = dir.Exists(c.unreached) ? dir.Read(c.unreached) : "";
      if (binary == kKorven) {
        EXPECT_EQ(result.ExitCode, 101) << c.unreached;
        EXPECT_EQ(result.ErrorOutput, c.error);
        EXPECT_EQ(unreached, "");
        EXPECT_EQ(dir.Read(kLogFile), log) << c.unreached;
      } else {
        EXPECT_EQ(result.ExitCode, 0) << c.unreached;
        EXPECT_EQ(result.ErrorOutput, "");
        EXPECT_EQ(unreached.size(), c.dosBytes) << c.unreached;
        EXPECT_LT(dir.Read(kLogFile).size(), log.size()) << c.unreached;
      }
    }
  }
}

#ifndef _WIN32
// Started with standard descriptors closed, a run opens its files on the lowest free
// numbers; the null device must stand in for the closed ones first, or console and error
// lines would be written into whatever file took their place.
TEST(BinaryTest, ClosedStandardDescriptorsAreNotTakenByDataFiles) {
  const std::string log = BoardLog(300, 40);
  Expected expected(log);
  const std::vector<std::string> names{"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK", "LASTCALL.BBS"};
  for (const std::string& binary : {kKorven, kKorvenDos}) {
    for (const std::vector<int>& closed : {std::vector<int>{1, 2}, std::vector<int>{0, 1, 2}, std::vector<int>{2}}) {
      SCOPED_TRACE(binary + " with " + std::to_string(closed.size()) + " descriptors closed, from " +
                   std::to_string(closed.front()));
      TempDir dir;
      dir.Write("KORVEN.CFG", testing::StandardConfig());
      dir.Write(kLogFile, log);
      BinaryOptions options;
      options.Closed = closed;
      testing::RunResult result = RunBinary(binary, dir.Path(), options);
      EXPECT_EQ(result.ExitCode, 0);
      for (std::string_view name : {kLoadFile, kLastFile, kLogFile}) {
        EXPECT_TRUE(SameBytes(dir.Read(name), expected.Read(name))) << name;
      }
      EXPECT_EQ(dir.Names(), names);
    }
  }
}

// A file-size limit below the new log's size: the write of the new log fails. The
// checked build ends with 101, the DOS build carries on; both keep the old log whole and
// leave no temporary file behind, also when the standard descriptors were closed.
TEST(BinaryTest, FileSizeLimitFailsTheWriteAndKeepsTheOldLog) {
  const std::string log = BoardLog(1000, 100);
  constexpr std::uint64_t kLimit = 64 * 1024;
  ASSERT_GT(log.size() - 100 * kRecordSize, kLimit);
  Expected expected(log);
  const std::vector<std::string> names{"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK", "LASTCALL.BBS"};
  for (const std::string& binary : {kKorven, kKorvenDos}) {
    for (const std::vector<int>& closed : {std::vector<int>{}, std::vector<int>{0, 1, 2}}) {
      SCOPED_TRACE(binary + (closed.empty() ? "" : " with the standard descriptors closed"));
      TempDir dir;
      dir.Write("KORVEN.CFG", testing::StandardConfig());
      dir.Write(kLogFile, log);
      BinaryOptions options;
      options.FileSizeLimit = kLimit;
      options.Closed = closed;
      testing::RunResult result = RunBinary(binary, dir.Path(), options);
      if (binary == kKorven) {
        EXPECT_EQ(result.ExitCode, 101);
        if (closed.empty()) {
          EXPECT_EQ(result.ErrorOutput.rfind("korven: error 101: write ", 0), 0u) << result.ErrorOutput;
          EXPECT_NE(result.ErrorOutput.find("File too large"), std::string::npos) << result.ErrorOutput;
        }
      } else {
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(result.ErrorOutput, "");
      }
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), log));
      // The display files come before the rewrite and fit under the limit.
      EXPECT_TRUE(SameBytes(dir.Read(kLoadFile), expected.Read(kLoadFile)));
      EXPECT_TRUE(SameBytes(dir.Read(kLastFile), expected.Read(kLastFile)));
      EXPECT_EQ(dir.Names(), names);
    }
  }
}

// A pipe named where a file belongs, with nobody at its other end: the run ends at once
// as for a file it cannot open. The alarm only catches a run that hangs.
TEST(BinaryTest, PipesInPlaceOfFilesEndTheRunAtOnce) {
  constexpr unsigned kHangSeconds = 60;
  const std::string log = BoardLog(60, 10);
  struct Case {
    std::string name;  // what the pipe stands for
    std::string pipe;
    std::string config;
    std::string ending;
  };
  const std::string halted = "\nBearbeitung abgebrochen.\n";
  const Case cases[] = {
      {"load statistic", "pipe.bbs", "CALLER CALLERS.BBS\r\nAUSLAST pipe.bbs\r\nLASTCALL last.bbs\r\n",
       "Nicht moeglich die AuslastDatei zu schreiben !\n" + halted},
      {"last-callers list", "pipe.bbs", "CALLER CALLERS.BBS\r\nAUSLAST load.bbs\r\nLASTCALL pipe.bbs\r\n",
       "Nicht moeglich die LastCallerDatei zu schreiben !\n" + halted},
      {"caller log", "pipe.bbs", "CALLER pipe.bbs\r\nAUSLAST load.bbs\r\nLASTCALL last.bbs\r\n",
       "Fehler beim Oeffnen der CALLERS.BBS !\n"},
      {"configuration", "KORVEN.CFG", "", "Fehler, kann die KORVEN.CFG nicht finden !\n" + halted},
  };
  for (const Case& c : cases) {
    for (const std::string& binary : {kKorven, kKorvenDos}) {
      SCOPED_TRACE(binary + ", a pipe as the " + c.name);
      TempDir dir;
      if (!c.config.empty()) dir.Write("KORVEN.CFG", c.config);
      dir.Write(kLogFile, log);
      ASSERT_EQ(::mkfifo(dir.Path(c.pipe).c_str(), 0666), 0);
      BinaryOptions options;
      options.AlarmSeconds = kHangSeconds;
      testing::RunResult result = RunBinary(binary, dir.Path(), options);
      EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
      EXPECT_TRUE(SameBytes(result.Output, kGermanBanner + c.ending));
      EXPECT_EQ(dir.Read(kLogFile), log);
    }
  }
}

TEST(BinaryTest, LogInADirectoryTheUserMayNotWriteIsRewrittenInPlace) {
  const std::string log = BoardLog(60, 10);
  Expected expected(log);

  TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);  // owned by root: the unprivileged caller may not create files here
  ::mkdir(dir.Path("max").c_str(), 0755);
  dir.Write("max/CALLERS.BBS", log);
  ::chmod(dir.Path("max/CALLERS.BBS").c_str(), 0666);
  ::mkdir(dir.Path("out").c_str(), 0777);
  ::chmod(dir.Path("out").c_str(), 0777);
  dir.Write("KORVEN.CFG", "BOXNAME Test Box\r\nCALLER max/CALLERS.BBS\r\nAUSLAST out/load.bbs\r\nLASTCALL out/last.bbs\r\nTASK 2\r\n");
  ::chmod(dir.Path("KORVEN.CFG").c_str(), 0666);
  if (std::string why = testing::CannotActAsNobody(dir.Path()); !why.empty()) GTEST_SKIP() << why;
  BinaryOptions options;
  options.AsUser = testing::kNobody;
  testing::RunResult result = RunBinary(kKorven, dir.Path(), options);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_TRUE(SameBytes(result.Output, kGermanBanner));
  EXPECT_TRUE(SameBytes(dir.Read("max/CALLERS.BBS"), expected.Read(kLogFile)));
  EXPECT_TRUE(SameBytes(dir.Read("out/load.bbs"), expected.Read(kLoadFile)));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"KORVEN.CFG", "max", "out"}));
}

TEST(BinaryTest, LinkedLogIsReplacedAtItsTarget) {
  const std::string log = BoardLog(60, 10);
  Expected expected(log);

  TempDir dir;
  ::mkdir(dir.Path("max").c_str(), 0755);
  dir.Write("max/CALLERS.BBS", log);
  ASSERT_EQ(::symlink(dir.Path("max/CALLERS.BBS").c_str(), dir.Path(kLogFile).c_str()), 0);
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  testing::RunResult result = RunBinary(kKorven, dir.Path());
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  struct stat info{};
  ASSERT_EQ(::lstat(dir.Path(kLogFile).c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_TRUE(SameBytes(dir.Read("max/CALLERS.BBS"), expected.Read(kLogFile)));
  EXPECT_EQ(testing::TempDirNames(dir.Path("max")), (std::vector<std::string>{"CALLERS.BBS", "KORVEN.LCK"}));
}

TEST(BinaryTest, WriteProtectedLogIsNotOpened) {
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  const std::string log = BoardLog(30, 10);
  dir.Write(kLogFile, log);
  ::chmod(dir.Path(kLogFile).c_str(), 0444);
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  ::chmod(dir.Path("KORVEN.CFG").c_str(), 0666);
  if (std::string why = testing::CannotActAsNobody(dir.Path()); !why.empty()) GTEST_SKIP() << why;
  BinaryOptions options;
  options.AsUser = testing::kNobody;
  testing::RunResult result = RunBinary(kKorven, dir.Path(), options);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(SameBytes(result.Output, kGermanBanner + "Fehler beim Oeffnen der CALLERS.BBS !\n"));
  EXPECT_EQ(dir.Read(kLogFile), log);
}

#else
KORVEN_NOT_ON_WINDOWS(BinaryTest, ClosedStandardDescriptorsAreNotTakenByDataFiles, "closed standard descriptors")
KORVEN_NOT_ON_WINDOWS(BinaryTest, FileSizeLimitFailsTheWriteAndKeepsTheOldLog, "RLIMIT_FSIZE")
KORVEN_NOT_ON_WINDOWS(BinaryTest, PipesInPlaceOfFilesEndTheRunAtOnce, "named pipes made by mkfifo")
KORVEN_NOT_ON_WINDOWS(BinaryTest, LogInADirectoryTheUserMayNotWriteIsRewrittenInPlace, "running as another user")
KORVEN_NOT_ON_WINDOWS(BinaryTest, LinkedLogIsReplacedAtItsTarget, "symbolic links")
KORVEN_NOT_ON_WINDOWS(BinaryTest, WriteProtectedLogIsNotOpened, "running as another user")
#endif

// Another line of the board keeps appending calls while KORVEN runs again and again.
TEST(BinaryTest, RecordsAppendedDuringRunsAreNeverLost) {
  constexpr std::uint32_t kAppended = 3000;
  constexpr std::uint32_t kFirstSerial = 100000;
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  dir.Write(kLogFile, BoardLog(500, 200));
  // The appends must span many runs: pace them by how long one run takes here, which is
  // far longer where the programs run under an emulator.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunBinary(kKorven, dir.Path()).ExitCode, 0);
  const auto runTime = std::chrono::steady_clock::now() - started;
#ifdef _WIN32
  // Windows sleeps in whole milliseconds: a shorter pause would be none.
  constexpr std::chrono::microseconds kShortestPause{1000};
#else
  constexpr std::chrono::microseconds kShortestPause{300};
#endif
  const auto pause = std::max<std::chrono::microseconds>(
      kShortestPause, std::chrono::duration_cast<std::chrono::microseconds>(runTime * 40 / kAppended));
  dir.Write(kLogFile, BoardLog(500, 200));

  // The board opens the log, appends its record and closes it again, with no lock.
  const Date today = SystemToday();
  const std::string logPath = dir.Path(kLogFile);
  std::atomic<std::uint32_t> refused{0};
  auto appendAll = [today, logPath, pause, &refused] {
    for (std::uint32_t serial = kFirstSerial; serial < kFirstSerial + kAppended; ++serial) {
      TestCall call;
      call.Login = call.Logoff = today;
      CallerRecord record = testing::MakeRecord(call);
      WriteLE16(record.Bytes.data() + 104, static_cast<std::uint16_t>(serial));
      WriteLE16(record.Bytes.data() + 106, static_cast<std::uint16_t>(serial >> 16));
#ifdef _WIN32
      // As a board's C runtime opens the log: no deletion shared, no second try. A
      // refused open is a call the board loses.
      int descriptor = ::_open(logPath.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT);
      if (descriptor < 0) {
        ++refused;
        continue;
      }
      if (::_write(descriptor, record.Bytes.data(), kRecordSize) != static_cast<int>(kRecordSize)) return false;
      ::_close(descriptor);
#else
      int descriptor = ::open(logPath.c_str(), O_WRONLY | O_APPEND);
      if (descriptor < 0) {
        ++refused;
        continue;
      }
      if (::write(descriptor, record.Bytes.data(), kRecordSize) != static_cast<ssize_t>(kRecordSize)) return false;
      ::close(descriptor);
#endif
      std::this_thread::sleep_for(pause);
    }
    return true;
  };
  int runs = 0;
#ifdef _WIN32
  // The appender is a thread of the test: KORVEN runs as a process of its own all the same.
  std::atomic<bool> done{false};
  bool appended = false;
  std::thread appender([&] {
    appended = appendAll();
    done = true;
  });
  while (!done) {
    testing::RunResult result = RunBinary(kKorven, dir.Path());
    if (result.ExitCode != 0) {
      appender.join();
      FAIL() << result.ErrorOutput;
    }
    ++runs;
  }
  appender.join();
  ASSERT_TRUE(appended);
#else
  pid_t appender = ::fork();
  if (appender == 0) ::_exit(appendAll() ? 0 : 1);
  int status = 0;
  while (::waitpid(appender, &status, WNOHANG) == 0) {
    testing::RunResult result = RunBinary(kKorven, dir.Path());
    ASSERT_EQ(result.ExitCode, 0) << result.ErrorOutput;
    ++runs;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
  ASSERT_EQ(RunBinary(kKorven, dir.Path()).ExitCode, 0);

  std::string final = dir.Read(kLogFile);
  ASSERT_EQ(final.size() % kRecordSize, 0u);
  std::set<std::uint32_t> seen;
  for (std::size_t offset = 0; offset < final.size(); offset += kRecordSize) {
    seen.insert(SerialOf(std::string_view(final).substr(offset, kRecordSize)));
  }
  std::uint32_t missing = 0;
  for (std::uint32_t serial = kFirstSerial; serial < kFirstSerial + kAppended; ++serial) missing += seen.count(serial) == 0 ? 1u : 0u;
  EXPECT_EQ(refused.load(), 0u);
#ifdef _WIN32
  // No leases: a record that a line appends between the last look and the cut of the
  // rewrite in place is cut away, at most one a run at this pace.
  EXPECT_LE(missing, static_cast<std::uint32_t>(runs));
#else
  EXPECT_EQ(missing, 0u);
#endif
  EXPECT_EQ(final.size() / kRecordSize, seen.size()) << "a record appears twice";
  std::printf("[ appends ] %u records appended during %d runs, %u refused opens, %u missing\n", kAppended, runs,
              refused.load(), missing);
  EXPECT_GT(runs, 10);
}

#ifndef _WIN32
// KORVEN killed at random moments of its rewrite of a full log.
TEST(BinaryTest, KilledRunsLeaveTheOldOrTheNewLog) {
  const std::string log = BoardLog(8001, 1000);
  TempDir reference;
  reference.Write("KORVEN.CFG", testing::StandardConfig());
  reference.Write(kLogFile, log);
  ASSERT_EQ(RunBinary(kKorven, reference.Path()).ExitCode, 0);
  const std::string pruned = reference.Read(kLogFile);
  ASSERT_LT(pruned.size(), log.size());

  // How long a whole run takes here, to spread the kills over it.
  auto started = std::chrono::steady_clock::now();
  reference.Write(kLogFile, log);
  ASSERT_EQ(RunBinary(kKorven, reference.Path()).ExitCode, 0);
  auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delay(0, std::max<long>(runTime.count(), 1000));
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  int oldSeen = 0, newSeen = 0;
  auto leftBehind = [&dir] {
    std::vector<std::string> names = dir.Names();
    return std::count_if(names.begin(), names.end(), [](const std::string& name) { return IsTemporaryName(name); });
  };
  for (int round = 0; round < 150; ++round) {
    dir.Write(kLogFile, log);
    // A killed run leaves at most its own new-log file; the next run removes it.
    ASSERT_LE(leftBehind(), 1) << "round " << round;
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(dir.Path().c_str()) != 0) ::_exit(126);
      testing::ExecBinary(kKorven, {});
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string now = dir.Read(kLogFile);
    ASSERT_TRUE(now == log || now == pruned) << "round " << round << ": " << now.size() << " bytes";
    (now == log ? oldSeen : newSeen)++;
  }
  const auto leftByKills = leftBehind();
  dir.Write(kLogFile, log);
  ASSERT_EQ(RunBinary(kKorven, dir.Path()).ExitCode, 0);
  EXPECT_EQ(leftBehind(), 0);
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), pruned));
  std::printf("[ kills ] 150 kills over %ld us: %d old logs, %d new logs, none torn, %d new-log file left, removed by the next run\n",
              static_cast<long>(runTime.count()), oldSeen, newSeen, static_cast<int>(leftByKills));
}
#else
KORVEN_NOT_ON_WINDOWS(BinaryTest, KilledRunsLeaveTheOldOrTheNewLog, "SIGKILL at random moments")
#endif

}  // namespace
}  // namespace korven
