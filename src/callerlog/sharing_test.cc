// SPDX-License-Identifier: MIT
// The caller log shared with the board and with other KORVEN runs, stepped through at
// exact points of a run: the lock, a line that writes late, the rewrite in place, and
// the owner and attributes of the log.
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "callerlog/in_place.h"
#include "callerlog/log_files.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::kLastFile;
using testing::kLoadFile;
using testing::kLogFile;
using testing::RunIn;
using testing::RunOptions;
using testing::RunResult;
using testing::SameBytes;
using testing::TempDir;

using testing::kToday;

// 60 calls, the first 20 of them ten days old: a run drops 19 and keeps the one it
// stops at.
std::string PrunableLog() { return testing::BoardLog(60, 20, kToday); }
std::string PrunedLog() { return PrunableLog().substr(19 * kRecordSize); }

// A run on such a board replaces both display files before it touches the log, each
// with one permission step, one flush and one rename: the log's own steps come after.
constexpr std::uint64_t kLogsRename = 3;
constexpr std::uint64_t kLogsPermissions = 3;
// Windows rewrites the log in its own file always, so that no line's open is refused:
// what a rename of the log brings is tested where the log is renamed.
#ifdef _WIN32
constexpr bool kLogIsRenamed = false;
#else
constexpr bool kLogIsRenamed = true;
#endif
#define SKIP_UNLESS_THE_LOG_IS_RENAMED() \
  if (!kLogIsRenamed) GTEST_SKIP() << "the log is rewritten in its own file on this system"

void PrepareBoard(const TempDir& dir, const std::string& log) {
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  dir.Write(kLogFile, log);
}


#ifdef _WIN32
// Stands for another KORVEN run that holds the lock on a directory.
class OtherRun {
 public:
  explicit OtherRun(const TempDir& dir) {
    handle_ = ::CreateFileW(std::filesystem::path(dir.Path(kLockName)).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
    OVERLAPPED first{};
    EXPECT_NE(::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first), 0);
  }
  ~OtherRun() { Finish(); }
  void Finish() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// How a line of the board opens the log: the C runtime shares it for reading and
// writing, not for deleting or renaming.
constexpr int kLineOpen = O_WRONLY | O_APPEND | O_BINARY | O_NOINHERIT;
#else
// Stands for another KORVEN run that holds the lock on a directory.
class OtherRun {
 public:
  explicit OtherRun(const TempDir& dir) {
    descriptor_ = ::open(dir.Path(kLockName).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0444);
    EXPECT_EQ(::flock(descriptor_, LOCK_EX | LOCK_NB), 0);
  }
  ~OtherRun() { Finish(); }
  void Finish() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_ = -1;
};

constexpr int kLineOpen = O_WRONLY | O_APPEND | O_CLOEXEC;
#endif

// A line of the board that has the log open for appending, as the board opens it.
class Line {
 public:
  explicit Line(const std::string& path) : descriptor_(::open(path.c_str(), kLineOpen)) {
    EXPECT_GE(descriptor_, 0) << path;
  }
  ~Line() { Close(); }
  void Append(const std::string& record) {
    EXPECT_EQ(::write(descriptor_, record.data(), static_cast<unsigned>(record.size())), static_cast<int>(record.size()));
  }
  void Close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_;
};

bool LeasesWorkIn(const TempDir& dir) {
#ifdef _WIN32
  (void)dir;
  return false;
#else
  std::string path = dir.Path("lease-probe");
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  bool works = ::fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0;
  ::close(descriptor);
  ::unlink(path.c_str());
  return works;
#endif
}

std::uint64_t InodeOf(const std::string& path) { return testing::FileNumber(path); }

TEST(LockTest, ARunWaitsForTheOtherRunThenLoadsTheLogAsItLeftIt) {
  TempDir dir;
  PrepareBoard(dir, PrunableLog());
  OtherRun other(dir);
  // The other run prunes the log and ends while this one waits.
  const std::string leftByOther = PrunedLog() + testing::SerialRecord(500, kToday);
  RunOptions options;
  options.Prepare = [&](FaultInjector& faults) {
    faults.AtOperation(Operation::Pause, 1, [&] {
      dir.Write(kLogFile, leftByOther);
      other.Finish();
    });
  };
  RunResult result = RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  // Nothing left to drop: the log stays as the other run left it.
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), leftByOther));
  testing::RunAlone alone(leftByOther);
  EXPECT_TRUE(SameBytes(dir.Read(kLastFile), alone.dir.Read(kLastFile)));
}

TEST(LogFolderTest, DirectoryOfKnowsThisSystemsPaths) {
  struct Case { std::string path, directory; };
  std::vector<Case> cases = {
      {"CALLERS.BBS", "."}, {"max/CALLERS.BBS", "max"}, {"/CALLERS.BBS", "/"}, {"/var/max/CALLERS.BBS", "/var/max"},
  };
#ifdef _WIN32
  for (Case c : std::vector<Case>{{"max\\CALLERS.BBS", "max"},
                                  {"C:\\MAX\\CALLERS.BBS", "C:\\MAX"},
                                  {"C:\\CALLERS.BBS", "C:\\"},
                                  {"C:CALLERS.BBS", "C:."},
                                  {"c:max\\CALLERS.BBS", "c:max"},
                                  {"\\MAX\\CALLERS.BBS", "\\MAX"},
                                  {"C:/MAX\\LOGS/CALLERS.BBS", "C:/MAX\\LOGS"}}) {
    cases.push_back(c);
  }
#else
  // A backslash is a byte of a name here.
  cases.push_back({"max\\CALLERS.BBS", "."});
  cases.push_back({"C:/CALLERS.BBS", "C:"});
#endif
  for (const Case& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
}

// A log named by its full path, as a sysop writes it on this system (on Windows with
// a drive and backslashes), is locked and replaced in its own folder.
TEST(LogFolderTest, ALogNamedByItsFullPathIsPrunedInItsOwnFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("max"));
  const std::string log = std::filesystem::path(dir.Path("max/CALLERS.BBS")).make_preferred().string();
  dir.Write("KORVEN.CFG", "CALLER " + log + "\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 2\r\n");
  testing::WriteFile(log, PrunableLog());
  RunResult result = RunIn(dir);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_TRUE(SameBytes(testing::ReadFile(log), PrunedLog()));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"AUSLAST.BBS", "KORVEN.CFG", "LASTCALL.BBS", "max"}));
  EXPECT_EQ(testing::TempDirNames(dir.Path("max")), (std::vector<std::string>{"CALLERS.BBS", "KORVEN.LCK"}));
}

// Every way of not having the lock ends the run in both builds before it touches a file.
TEST(LockTest, ARunWithoutTheLockEndsAndTouchesNoFile) {
  struct Case {
    const char* Name;
    bool OtherRunHoldsIt;  // else the system gives no lock
    std::string Reason;
  };
  const Case cases[] = {
      {"held past the wait", true, "another KORVEN run held the caller log for 0 s"},
      {"no locks on this system", false, "the lock cannot be taken: No locks available"},
  };
  for (const Case& c : cases) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      TempDir dir;
      PrepareBoard(dir, PrunableLog());
      dir.Write(kLoadFile, "yesterday's chart");
      dir.Write(kLastFile, "yesterday's list");
      std::optional<OtherRun> other;
      if (c.OtherRunHoldsIt) other.emplace(dir);
      RunOptions options;
      options.Profile = profile;
      options.Waits.Lock = std::chrono::milliseconds(30);
      if (!c.OtherRunHoldsIt) {
        options.Prepare = [](FaultInjector& faults) { faults.InjectFailure(Operation::Lock, 1, ENOLCK); };
      }
      RunResult result = RunIn(dir, options);
      const std::string where = std::string(c.Name) + ", " + std::string(profile.Name);
      EXPECT_EQ(result.ExitCode, 5) << where;
      EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + ": error 5: lock \"KORVEN.LCK\": " + c.Reason + "\n")
          << where;
      EXPECT_EQ(dir.Read(kLogFile), PrunableLog()) << where;
      EXPECT_EQ(dir.Read(kLoadFile), "yesterday's chart") << where;
      EXPECT_EQ(dir.Read(kLastFile), "yesterday's list") << where;
    }
  }
}

TEST(LockTest, NewLogFilesOfDeadRunsAreRemovedAndNoOtherFile) {
  TempDir dir;
  PrepareBoard(dir, PrunableLog());
  for (const char* name : {"KRV00042.TMP", ".korven-4711-0.tmp", "KRV1.TMP", "KRV00042.TMP.keep", "krv00042.tmp",
                           ".korven-x-0.tmp", "KRVABCDE.TMP"}) {
    dir.Write(name, "left over");
  }
  ASSERT_EQ(RunIn(dir).ExitCode, 0);
  std::vector<std::string> kept{".korven-x-0.tmp", "AUSLAST.BBS", "CALLERS.BBS",  "KORVEN.CFG",   "KORVEN.LCK",
                                "KRV00042.TMP.keep", "KRV1.TMP",    "KRVABCDE.TMP", "LASTCALL.BBS", "krv00042.tmp"};
#ifdef _WIN32
  // Names that differ only in letter case name one file there: the new-log file's.
  kept.pop_back();
#endif
  EXPECT_EQ(dir.Names(), kept);
}

TEST(LockTest, TheNewLogFileOfALiveRunIsNeverRemoved) {
  SKIP_UNLESS_THE_LOG_IS_RENAMED();
  TempDir dir;
  PrepareBoard(dir, PrunableLog());
  RunOptions options;
  RunResult second;
  std::vector<std::string> namesDuringSecond;
  options.Prepare = [&](FaultInjector& faults) {
    // Just before this run renames its new log, a second run starts and gives up.
    faults.AtOperation(Operation::Rename, kLogsRename, [&] {
      RunOptions impatient;
      impatient.Waits.Lock = std::chrono::milliseconds(0);
      second = RunIn(dir, impatient);
      namesDuringSecond = dir.Names();
    });
  };
  RunResult first = RunIn(dir, options);
  EXPECT_EQ(second.ExitCode, 5);
  EXPECT_EQ(std::count_if(namesDuringSecond.begin(), namesDuringSecond.end(),
                          [](const std::string& name) { return IsTemporaryName(name); }),
            1);
  EXPECT_EQ(first.ExitCode, 0) << first.ErrorOutput;
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog()));
}

// A line that opened the log before the rename writes two records into the old file
// after it, the second a while later, and then closes it. With a read lease the run
// waits for the close; without one it watches the old file until nothing comes in.
TEST(LateWriterTest, ALineThatOpenedTheLogBeforeTheRenameIsWaitedFor) {
  SKIP_UNLESS_THE_LOG_IS_RENAMED();
  struct Case {
    const char* Name;
    bool Leased;
    std::pair<Operation, std::uint64_t> First, Second;  // when the line writes each record
  };
  const Case cases[] = {
      {"with a read lease", true, {Operation::Lease, 1}, {Operation::Pause, 3}},
      {"without leases", false, {Operation::Pause, 2}, {Operation::Pause, 4}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.Leased && !LeasesWorkIn(dir)) {
      std::cout << "no leases on this file system: " << c.Name << " left out\n";
      continue;
    }
    PrepareBoard(dir, PrunableLog());
    std::optional<Line> line;
    RunOptions options;
    options.Waits.Quiet = std::chrono::milliseconds(300);
    options.Prepare = [&](FaultInjector& faults) {
      if (!c.Leased) faults.InjectFailure(Operation::Lease, 1, ENOLCK);
      faults.AtOperation(Operation::Rename, kLogsRename, [&] { line.emplace(dir.Path(kLogFile)); });
      faults.AtOperation(c.First.first, c.First.second, [&] { line->Append(testing::SerialRecord(901, kToday)); });
      faults.AtOperation(c.Second.first, c.Second.second, [&] {
        line->Append(testing::SerialRecord(902, kToday));
        line->Close();
      });
    };
    RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << c.Name << ": " << result.ErrorOutput;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile),
                          PrunedLog() + testing::SerialRecord(901, kToday) + testing::SerialRecord(902, kToday)))
        << c.Name;
  }
}

TEST(LateWriterTest, ALineThatNeverClosesTheOldLogDoesNotHoldTheRunUp) {
  SKIP_UNLESS_THE_LOG_IS_RENAMED();
  TempDir dir;
  PrepareBoard(dir, PrunableLog());
  std::optional<Line> line;
  RunOptions options;
  options.Waits.LateWriter = std::chrono::milliseconds(20);
  options.Waits.QuietLimit = std::chrono::milliseconds(20);
  options.Prepare = [&](FaultInjector& faults) {
    faults.AtOperation(Operation::Rename, kLogsRename, [&] { line.emplace(dir.Path(kLogFile)); });
    faults.AtOperation(Operation::Lease, 1, [&] { line->Append(testing::SerialRecord(901, kToday)); });
  };
  RunResult result = RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + testing::SerialRecord(901, kToday)));
}

#ifndef _WIN32
// True once the kernel holds a process's open back for a lease.
bool LeaseBreaking() {
  std::ifstream locks("/proc/locks");
  std::stringstream text;
  text << locks.rdbuf();
  return text.str().find("BREAKING") != std::string::npos;
}

TEST(InPlaceTest, AWriteLeaseHoldsALineBackUntilTheCut) {
  TempDir dir;
  if (!LeasesWorkIn(dir)) GTEST_SKIP() << "no leases on this file system";
  PrepareBoard(dir, PrunableLog());
  // A second name for the log: a new file would split it, so the log is rewritten in place.
  ASSERT_EQ(::link(dir.Path(kLogFile).c_str(), dir.Path("CALLERS.LNK").c_str()), 0);
  const ino_t inode = InodeOf(dir.Path(kLogFile));
  pid_t appender = -1;
  RunOptions options;
  options.Prepare = [&](FaultInjector& faults) {
    // Right before the cut a line logs a call off; its open must wait for the cut.
    faults.AtOperation(Operation::Truncate, 1, [&] {
      appender = ::fork();
      if (appender == 0) {
        int descriptor = ::open(dir.Path(kLogFile).c_str(), O_WRONLY | O_APPEND);
        std::string record = testing::SerialRecord(903, kToday);
        ::_exit(descriptor >= 0 && ::write(descriptor, record.data(), record.size()) == 128 ? 0 : 1);
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!LeaseBreaking() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(LeaseBreaking()) << "the line's open was not held back";
    });
  };
  RunResult result = RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  int status = 0;
  ASSERT_GT(appender, 0);
  ::waitpid(appender, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + testing::SerialRecord(903, kToday)));
  EXPECT_EQ(InodeOf(dir.Path(kLogFile)), inode);
  EXPECT_EQ(InodeOf(dir.Path("CALLERS.LNK")), inode);
}
#else
KORVEN_NOT_ON_WINDOWS(InPlaceTest, AWriteLeaseHoldsALineBackUntilTheCut, "leases, fork")
#endif

// A line writes the first half of its record while the log is rewritten in its own
// file, and the rest only later. The cut must not take the half: with the journal the
// log stays uncut until the next run, without one the half moves with the survivors;
// either way the rest lands behind it and the record is whole.
TEST(InPlaceTest, AHalfRecordALineIsWritingIsNeverCut) {
  for (bool journal : {true, false}) {
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    // Display files that exist already: a run creates the two new ones, then the journal.
    dir.Write(testing::kLoadFile, "");
    dir.Write(testing::kLastFile, "");
    std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("SECOND.BBS"));
    const std::string record = testing::SerialRecord(950, kToday);
    std::optional<Line> line;
    RunOptions options;
    options.Waits.QuietLimit = std::chrono::milliseconds(20);
    options.Prepare = [&](FaultInjector& faults) {
      faults.InjectFailure(Operation::Lease, 1, ENOLCK);  // the line is this process
      if (!journal) faults.InjectFailure(Operation::Create, 3, EACCES);
      faults.AtOperation(Operation::Write, journal ? 4 : 3, [&] {
        line.emplace(dir.Path(kLogFile));
        line->Append(record.substr(0, 64));
      });
    };
    RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << journal << ": " << result.ErrorOutput;
    line->Append(record.substr(64));
    line->Close();
    if (journal) {
      const auto names = dir.Names();
      EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsJournalName(n); }), 1);
      RunResult next = RunIn(dir);
      EXPECT_EQ(next.ExitCode, 0) << next.ErrorOutput;
    }
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + record)) << (journal ? "with" : "without") << " a journal";
    for (const std::string& name : dir.Names()) EXPECT_FALSE(IsJournalName(name)) << name;
  }
}

TEST(InPlaceTest, ALogWithNothingToDropIsNotRewritten) {
  TempDir dir;
  const std::string log = testing::BoardLog(60, 0, kToday);
  PrepareBoard(dir, log);
  const std::uint64_t inode = InodeOf(dir.Path(kLogFile));
  RunOptions options;
  options.Prepare = [](FaultInjector& faults) {
    for (Operation kind : {Operation::Rename, Operation::Truncate}) {
      faults.AtOperation(kind, kind == Operation::Rename ? kLogsRename : 1, [] { ADD_FAILURE() << "the log was rewritten"; });
    }
  };
  EXPECT_EQ(RunIn(dir, options).ExitCode, 0);
  EXPECT_EQ(dir.Read(kLogFile), log);
  EXPECT_EQ(InodeOf(dir.Path(kLogFile)), inode);
}

TEST(AfterTheRenameTest, AFailureNamesTheLogAndTheLateRecordsAreKept) {
  SKIP_UNLESS_THE_LOG_IS_RENAMED();
  TempDir dir;
  PrepareBoard(dir, PrunableLog());
  std::optional<Line> line;
  RunOptions options;
  options.Prepare = [&](FaultInjector& faults) {
    faults.AtOperation(Operation::Rename, kLogsRename, [&] {
      line.emplace(dir.Path(kLogFile));
      line->Append(testing::SerialRecord(904, kToday));
      line->Close();
      // Every flush from here on fails.
      std::uint64_t flushes = faults.OperationCount(Operation::Flush);
      for (std::uint64_t n = flushes + 1; n <= flushes + 4; ++n) faults.InjectFailure(Operation::Flush, n, EIO);
    });
  };
  RunResult result = RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 101);
  EXPECT_EQ(result.ErrorOutput, "korven: error 101: flush \"CALLERS.BBS\": Input/output error\n");
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + testing::SerialRecord(904, kToday)));
}

#ifndef _WIN32
// A line that opened the log before the rename writes its record into the old file after
// it, and the run dies before that record is safe in the new log. The old log's second
// name, durable before the rename, keeps it, and the next run puts it in the log.
TEST(AfterTheRenameTest, ARecordInTheOldLogSurvivesARunThatDiesBeforeItsLateCopy) {
  for (Operation dyingAt : {Operation::Lease, Operation::Write, Operation::Flush}) {
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    pid_t child = ::fork();
    if (child == 0) {
      std::optional<Line> line;
      std::uint64_t flushes = 0;
      RunOptions options;
      options.Prepare = [&](FaultInjector& faults) {
        faults.AtOperation(Operation::Rename, kLogsRename, [&] {
          // The second name is there before the rename, and durable.
          const auto names = dir.Names();
          if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return IsKeeperName(n); })) ::_exit(3);
          line.emplace(dir.Path(kLogFile));
          flushes = faults.OperationCount(Operation::Flush);
        });
        faults.AtOperation(Operation::Lease, 1, [&, dyingAt] {
          line->Append(testing::SerialRecord(905, kToday));
          line->Close();
          if (dyingAt == Operation::Lease) ::_exit(9);
          // Dies at the next write or flush of the late copy instead.
          faults.AtOperation(dyingAt, faults.OperationCount(dyingAt) + 1, [] { ::_exit(9); });
        });
      };
      RunIn(dir, options);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << OperationName(dyingAt);
    ASSERT_EQ(WEXITSTATUS(status), 9) << OperationName(dyingAt) << ": the run did not die where it should";
    RunResult next = RunIn(dir);
    EXPECT_EQ(next.ExitCode, 0) << next.ErrorOutput;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + testing::SerialRecord(905, kToday))) << OperationName(dyingAt);
    for (const std::string& name : dir.Names()) EXPECT_FALSE(IsKeeperName(name)) << name;
  }
}

// Another program cuts the log short while the run has it mapped: the pages past the
// cut are gone from under the run. The run ends with one error line and exit code 100
// at its next step, whichever build, and writes nothing from the missing records: the
// log stays as the other program left it, a display file is either complete or empty,
// and no new log file is left.
TEST(CutLogTest, ACutOfTheMappedLogEndsTheRunWithAnErrorLine) {
  struct Case {
    std::string Where;
    std::string Log;
    Operation At;  // the cut comes right before this operation
    std::uint64_t Occurrence;
    std::size_t KeptRecords;
    bool ListWritten;
  };
  const std::string nothingToDrop = testing::BoardLog(22, 0, kToday);
  const Case cases[] = {
      {"while the list is made", PrunableLog(), Operation::Create, 1, 0, false},
      {"while the list is made", PrunableLog(), Operation::Create, 1, 10, false},
      // The system copies the survivors to the new log file from the mapping itself.
      {"as the survivors are written", PrunableLog(), Operation::Write, 3, 0, true},
      {"as the survivors are written", PrunableLog(), Operation::Write, 3, 10, true},
      // Found only by the prune's walk, which then has nothing to drop.
      {"after the list", nothingToDrop, Operation::Write, 2, 0, true},
  };
  for (const Case& c : cases) {
    testing::RunAlone alone(c.Log);
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      const std::string where = c.Where + ", " + std::to_string(c.KeptRecords) + " records kept, " +
                                std::string(profile.Name);
      TempDir dir;
      PrepareBoard(dir, c.Log);
      const std::string cut = c.Log.substr(0, c.KeptRecords * kRecordSize);
      RunOptions options;
      options.Profile = profile;
      options.Prepare = [&](FaultInjector& faults) {
        faults.AtOperation(c.At, c.Occurrence, [&] {
          EXPECT_EQ(::truncate(dir.Path(kLogFile).c_str(), static_cast<off_t>(cut.size())), 0);
        });
      };
      RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 100) << where;
      EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + ": error 100: read \"CALLERS.BBS\": another program cut "
                                    "the file short while this run read it (or the disk failed)\n")
          << where;
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), cut)) << where;
      // Both display files are flushed and renamed together once the list is made: a
      // run that ends while making it leaves both screens as they were.
      EXPECT_EQ(dir.Read(kLoadFile), c.ListWritten ? alone.dir.Read(kLoadFile) : "") << where;
      EXPECT_EQ(dir.Read(kLastFile), c.ListWritten ? alone.dir.Read(kLastFile) : "") << where;
      EXPECT_EQ(dir.Names(), alone.dir.Names()) << where;
    }
  }
}

// A run in a child process, stopped by a signal raised at an exact operation of it.
// Returns the signal that ended the child, 0 when it ended otherwise.
int SignalledRun(const TempDir& dir, Operation at, int signalNumber) {
  pid_t child = ::fork();
  if (child == 0) {
    RunOptions options;
    options.Prepare = [&](FaultInjector& faults) {
      faults.AtOperation(at, at == Operation::Rename ? kLogsRename : kLogsPermissions, [signalNumber] { ::raise(signalNumber); });
    };
    RunIn(dir, options);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(SignalTest, ASignalLeavesTheOldOrTheNewLogAndNoNewLogFile) {
  struct Case {
    Operation At;
    std::string Log;
  };
  const Case cases[] = {
      {Operation::Permissions, PrunableLog()},  // right after the new log file is made: it goes
      {Operation::Rename, PrunedLog()},         // at the rename: held back until the new log is complete
  };
  for (const Case& c : cases) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
      TempDir dir;
      PrepareBoard(dir, PrunableLog());
      EXPECT_EQ(SignalledRun(dir, c.At, signalNumber), signalNumber);
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), c.Log)) << OperationName(c.At) << ", signal " << signalNumber;
      for (const std::string& name : dir.Names()) EXPECT_FALSE(IsTemporaryName(name)) << name;
    }
  }
}
#else
KORVEN_NOT_ON_WINDOWS(CutLogTest, ACutOfTheMappedLogEndsTheRunWithAnErrorLine,
                      "the log is read into memory there, not mapped, and a mapped file cannot be cut")
KORVEN_NOT_ON_WINDOWS(SignalTest, ASignalLeavesTheOldOrTheNewLogAndNoNewLogFile, "fork and signals")
#endif

// --- The log stays the board's file -------------------------------------------------

#ifndef _WIN32
bool IsRoot() { return ::geteuid() == 0; }

// A POSIX access control list as the system keeps it in "system.posix_acl_access":
// owner rw, a named board user rw, group r, mask rw, others nothing.
std::string AccessList(unsigned boardUser) {
  std::string acl;
  auto put32 = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) acl.push_back(static_cast<char>(value >> (8 * i)));
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    acl.push_back(static_cast<char>(tag));
    acl.push_back(static_cast<char>(tag >> 8));
    acl.push_back(static_cast<char>(permissions));
    acl.push_back(static_cast<char>(permissions >> 8));
    put32(id);
  };
  put32(2);
  entry(0x01, 6, 0xFFFFFFFF);
  entry(0x02, 6, boardUser);
  entry(0x04, 4, 0xFFFFFFFF);
  entry(0x10, 6, 0xFFFFFFFF);
  entry(0x20, 0, 0xFFFFFFFF);
  return acl;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

TEST(OwnershipTest, TheNewLogKeepsOwnerGroupModeAccessListAndAttributes) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give the log to the board's user";
  TempDir dir;
  PrepareBoard(dir, PrunableLog());
  const std::string log = dir.Path(kLogFile);
  ASSERT_EQ(::chown(log.c_str(), 65533, 65532), 0);
  const std::string acl = AccessList(65531);
  if (::setxattr(log.c_str(), "user.board", "line 2", 6, 0) != 0 ||
      ::setxattr(log.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no extended attributes or access lists on this file system";
  }
  struct stat before{};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);

  ASSERT_EQ(RunIn(dir).ExitCode, 0);
  struct stat after{};
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the log was expected to be replaced";
  EXPECT_EQ(after.st_uid, 65533u);
  EXPECT_EQ(after.st_gid, 65532u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(Attribute(log, "user.board"), "line 2");
  EXPECT_EQ(Attribute(log, "system.posix_acl_access"), acl);
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog()));
}
#else
KORVEN_NOT_ON_WINDOWS(OwnershipTest, TheNewLogKeepsOwnerGroupModeAccessListAndAttributes,
                      "owners, groups, modes and extended attributes")
#endif

TEST(OwnershipTest, AttributesTheNewFileCannotGetKeepTheOldFile) {
  TempDir dir;
  PrepareBoard(dir, PrunableLog());
  const std::uint64_t inode = InodeOf(dir.Path(kLogFile));
  RunOptions options;
  options.Prepare = [](FaultInjector& faults) { faults.InjectFailure(Operation::Permissions, kLogsPermissions, EPERM); };
  ASSERT_EQ(RunIn(dir, options).ExitCode, 0);
  EXPECT_EQ(InodeOf(dir.Path(kLogFile)), inode);
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog()));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK",
                                                   "LASTCALL.BBS"}));
}

TEST(OwnershipTest, EveryNameOfALinkedLogStillNamesIt) {
  TempDir dir;
  PrepareBoard(dir, PrunableLog());
  std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("CALLERS.LNK"));
  const std::uint64_t inode = InodeOf(dir.Path(kLogFile));
  ASSERT_EQ(RunIn(dir).ExitCode, 0);
  EXPECT_EQ(InodeOf(dir.Path(kLogFile)), inode);
  EXPECT_EQ(InodeOf(dir.Path("CALLERS.LNK")), inode);
  EXPECT_TRUE(SameBytes(dir.Read("CALLERS.LNK"), PrunedLog()));
}

}  // namespace
}  // namespace korven
