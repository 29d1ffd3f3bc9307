// SPDX-License-Identifier: MIT
// Whole runs of the real korven and korven-dos binaries in what only POSIX systems have:
// file names with control characters, closed standard descriptors, file-size limits,
// named pipes, other users, symbolic links and SIGKILL at random moments.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "callerlog/caller_record.h"
#include "callerlog/log_files.h"
#include "log_sharing_support.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::BinaryOptions;
using testing::kLastFile;
using testing::kLoadFile;
using testing::kGermanBanner;
using testing::kLogFile;
using testing::LockWaitersOf;
using testing::RunBinary;
using testing::SameBytes;
using testing::SerialOf;
using testing::SystemToday;
using testing::TempDir;

const std::string kKorven = KORVEN_BINARY;
const std::string kKorvenDos = KORVEN_DOS_BINARY;

std::string BoardLog(std::size_t records, std::size_t oldRecords) {
  return testing::BoardLog(records, oldRecords, SystemToday());
}


// Eight lines end their calls at once: runs of both builds wait for the lock that
// another process holds, asleep in the lock itself, and each takes it in turn once it
// is let go. The first prunes the log; the others find nothing more to drop, and each
// leaves the same screens and no file of its own.
TEST(BinaryTest, RunsWaitingForTheLockAsleepEachTakeItWhenItIsLetGo) {
  const std::string log = BoardLog(8001, 1000);
  TempDir reference;
  reference.Write("KORVEN.CFG", testing::StandardConfig());
  reference.Write(kLogFile, log);
  ASSERT_EQ(RunBinary(kKorven, reference.Path()).ExitCode, 0);

  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  dir.Write(kLogFile, log);
  dir.Write(std::string(kLockName), "");
  ASSERT_EQ(::chmod(dir.Path(std::string(kLockName)).c_str(), 0444), 0);
  if (LockWaitersOf(dir.Path(std::string(kLockName)), "FLOCK") < 0) GTEST_SKIP() << "no /proc/locks to see the waiters in";
  // The other process: holds the lock until the test closes its pipe.
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(release[1]);
    int lock = ::open(dir.Path(std::string(kLockName)).c_str(), O_RDONLY | O_CLOEXEC);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(1);
    char byte;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  ASSERT_GT(holder, 0);
  // The holder has the lock once a plain try fails.
  int tryLock = ::open(dir.Path(std::string(kLockName)).c_str(), O_RDONLY | O_CLOEXEC);
  while (::flock(tryLock, LOCK_EX | LOCK_NB) == 0) {
    ::flock(tryLock, LOCK_UN);
    std::this_thread::yield();
  }
  ::close(tryLock);

  constexpr int kRuns = 8;
  std::vector<pid_t> runs;
  for (int run = 0; run < kRuns; ++run) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(release[1]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      if (::chdir(dir.Path().c_str()) != 0) ::_exit(126);
      testing::ExecBinary(run % 2 == 0 ? kKorven : kKorvenDos, {});
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    runs.push_back(child);
  }
  // Every run asleep in the lock: a run that looks again now and then is never listed
  // as a waiter. The bound only keeps the suite from hanging on such a run.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int waiters = 0;
  while ((waiters = LockWaitersOf(dir.Path(std::string(kLockName)), "FLOCK")) < kRuns && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(waiters, kRuns) << "runs asleep in the lock";
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  for (pid_t child : runs) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), reference.Read(kLogFile)));
  EXPECT_TRUE(SameBytes(dir.Read(kLastFile), reference.Read(kLastFile)));
  EXPECT_TRUE(SameBytes(dir.Read(kLoadFile), reference.Read(kLoadFile)));
  EXPECT_EQ(dir.Names(), reference.Names());
}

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

// A run is short: what the program links is paid in page faults at every start. The
// C++ library's streams and std::filesystem are the tools' alone; their type names in a
// program tell that they came along (over a third of its text, five faults a run).
TEST(BinaryTest, TheProgramsLinkNoStreamsOrFileSystemPaths) {
  for (const std::string& binary : {kKorven, kKorvenDos}) {
    const std::string bytes = testing::ReadFile(binary);
    ASSERT_FALSE(bytes.empty()) << binary;
    for (std::string_view typeName : {"St13basic_ostream", "St8ios_base", "NSt10filesystem"}) {
      EXPECT_EQ(bytes.find(typeName), std::string::npos) << binary << " holds " << typeName;
    }
  }
}

// Started with standard descriptors closed, a run opens its files on the lowest free
// numbers; the null device must stand in for the closed ones first, or console and error
// lines would be written into whatever file took their place.
TEST(BinaryTest, ClosedStandardDescriptorsAreNotTakenByDataFiles) {
  const std::string log = BoardLog(300, 40);
  const testing::RunAlone expected(log, testing::StandardConfig(), SystemToday());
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
  const testing::RunAlone expected(log, testing::StandardConfig(), SystemToday());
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

// The folder refuses a new file: the log is rewritten in its own file, under a write
// lease, which only its owner (or root) is granted. Another user's run leaves it as it
// is, with a line that says so; the owner's run prunes it.
TEST(BinaryTest, LogInADirectoryTheUserMayNotWriteIsRewrittenInPlaceByItsOwner) {
  const std::string log = BoardLog(60, 10);
  const testing::RunAlone expected(log, testing::StandardConfig(), SystemToday());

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
  testing::RunResult other = RunBinary(kKorven, dir.Path(), options);
  EXPECT_EQ(other.ExitCode, 0) << other.ErrorOutput;
  EXPECT_EQ(other.ErrorOutput, "korven: lease \"max/CALLERS.BBS\": the log is left as it is, with every call, and pruned by a "
                               "later run: no write lease (a line holds the log open, or the system grants none to this user)\n");
  EXPECT_EQ(dir.Read("max/CALLERS.BBS"), log);
  ASSERT_EQ(::chown(dir.Path("max/CALLERS.BBS").c_str(), testing::kNobody, testing::kNobody), 0);
  testing::RunResult result = RunBinary(kKorven, dir.Path(), options);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_TRUE(SameBytes(result.Output, kGermanBanner));
  EXPECT_TRUE(SameBytes(dir.Read("max/CALLERS.BBS"), expected.Read(kLogFile)));
  EXPECT_TRUE(SameBytes(dir.Read("out/load.bbs"), expected.Read(kLoadFile)));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"KORVEN.CFG", "max", "out"}));
}

TEST(BinaryTest, LinkedLogIsReplacedAtItsTarget) {
  const std::string log = BoardLog(60, 10);
  const testing::RunAlone expected(log, testing::StandardConfig(), SystemToday());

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
    // A killed run leaves at most its own new files (both display files' or the new
    // log); the next run removes them.
    ASSERT_LE(leftBehind(), 2) << "round " << round;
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

}  // namespace
}  // namespace korven
