// SPDX-License-Identifier: MIT
// The caller log shared with the board and with other KORVEN runs, stepped through at
// exact points of a run: the lock, a line that writes late, the rewrite in place, and
// the owner and attributes of the log.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "callerlog/in_place.h"
#include "callerlog/log_files.h"
#include "config/board_files.h"
#include "log_sharing_support.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::InodeOf;
using testing::kLastFile;
using testing::kLoadFile;
using testing::kLogFile;
using testing::kLogsPermissions;
using testing::PlatformOn;
using testing::SerialRecord;
using testing::SystemToday;
using testing::kLogsRename;
using testing::kToday;
using testing::LeasesWorkIn;
using testing::Line;
using testing::PrepareBoard;
using testing::PrunableLog;
using testing::PrunedLog;
using testing::RunIn;
using testing::RunOptions;
using testing::RunResult;
using testing::SameBytes;
using testing::TempDir;

// Windows renames a file only over one that nobody holds open: a line that holds the
// log keeps the new log from replacing it, and a log with other names is left as it is
// (a rewrite in its own file could lose the call a line appends before the cut).
#ifdef _WIN32
constexpr bool kRenameWaitsForLines = true;
#else
constexpr bool kRenameWaitsForLines = false;
#endif
constexpr std::string_view kLeftUncut = "the log is left as it is, with every call, and pruned by a later run: ";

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
#endif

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
      {"held past the wait", true, "another process held the lock for 0 s: a KORVEN run, or any other program that has this file open"},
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
                           ".korven-x-0.tmp", "KRVABCDE.TMP", "KRV0042-.TMP"}) {
    dir.Write(name, "left over");
  }
  ASSERT_EQ(RunIn(dir).ExitCode, 0);
  std::vector<std::string> kept{".korven-x-0.tmp", "AUSLAST.BBS", "CALLERS.BBS",  "KORVEN.CFG",   "KORVEN.LCK",
                                "KRV00042.TMP.keep", "KRV0042-.TMP", "KRV1.TMP", "LASTCALL.BBS", "krv00042.tmp"};
#ifdef _WIN32
  // Names that differ only in letter case name one file there: the new-log file's.
  kept.pop_back();
#endif
  EXPECT_EQ(dir.Names(), kept);
}

// The lock only locks: what an earlier run left beside the log is taken into it by a
// step of its own, which the run takes right after the lock.
TEST(LockTest, TheLeftoversAreRecoveredByTheirOwnStepNotByTheLock) {
  TempDir dir;
  const Date today = SystemToday();
  const std::string inLog = SerialRecord(1, today), lost = SerialRecord(2, today);
  dir.Write("CALLERS.BBS", inLog);
  dir.Write("KRV00042.NEW", inLog + lost);  // a power cut undid the rename of a new log
  PlatformOn platform(dir);
  BoardFile log = FindBoardFile(*platform, "CALLERS.BBS", false);
  ASSERT_TRUE(log.Place && log.Place->Found) << log.Reason;
  CallerLogLock lock = LockCallerLogOrEnd(*platform, *log.Place);
  EXPECT_TRUE(lock.Held.IsOpen());
  EXPECT_EQ(dir.Read("CALLERS.BBS"), inLog);
  EXPECT_TRUE(dir.Exists("KRV00042.NEW"));
  RecoverLeftoversOrEnd(*platform, *log.Place, lock);
  EXPECT_EQ(dir.Read("CALLERS.BBS"), inLog + lost);
  EXPECT_FALSE(dir.Exists("KRV00042.NEW"));
  EXPECT_EQ(platform.ErrorOutput(), "");
}

// A journal of the first form (no version) is still finished; one of a version this
// KORVEN does not know is left as it is, named once, and the log is not touched by it.
TEST(LockTest, JournalsOfEachVersionAreFinishedOrLeftAlone) {
  struct Case {
    const char* Name;
    std::optional<std::uint64_t> Version;
    bool Finished;
  };
  const Case cases[] = {{"the first form", std::nullopt, true}, {"version 2", 2, true}, {"version 3", 3, false}};
  const Date today = SystemToday();
  const std::string inLog = SerialRecord(1, today), lost = SerialRecord(2, today);
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("CALLERS.BBS", inLog);
    dir.Write("KRV00042.JNL", testing::JournalBytes(inLog + lost, 0, {}, c.Version));
    PlatformOn platform(dir);
    BoardFile log = FindBoardFile(*platform, "CALLERS.BBS", false);
    ASSERT_TRUE(log.Place && log.Place->Found) << log.Reason;
    CallerLogLock lock = LockCallerLogOrEnd(*platform, *log.Place);
    RecoverLeftoversOrEnd(*platform, *log.Place, lock);
    EXPECT_EQ(dir.Read("CALLERS.BBS"), c.Finished ? inLog + lost : inLog) << c.Name;
    EXPECT_EQ(dir.Exists("KRV00042.JNL"), !c.Finished) << c.Name;
    EXPECT_EQ(platform.ErrorOutput().find("KRV00042.JNL") != std::string::npos, !c.Finished) << c.Name << ": " << platform.ErrorOutput();
  }
}

TEST(LockTest, TheNewLogFileOfALiveRunIsNeverRemoved) {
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
// waits for the close; without one it watches the old file until nothing comes in. (On
// Windows the rename waits until the line has closed the log, and the records reach the
// new log from the old one's second name.)
TEST(LateWriterTest, ALineThatOpenedTheLogBeforeTheRenameIsWaitedFor) {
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

// On Windows the log that a line holds past the wait is left as it is, its second name
// with it while the line holds it: the next run, once the line has let go, takes the
// name away and prunes the log with the line's record.
TEST(LateWriterTest, ALineThatNeverClosesTheOldLogDoesNotHoldTheRunUp) {
  TempDir dir;
  PrepareBoard(dir, PrunableLog());
  std::optional<Line> line;
  RunOptions options;
  options.Waits.LateWriter = std::chrono::milliseconds(20);
  options.Waits.QuietLimit = std::chrono::milliseconds(20);
  options.Prepare = [&](FaultInjector& faults) {
    faults.AtOperation(Operation::Rename, kLogsRename, [&] { line.emplace(dir.Path(kLogFile)); });
    faults.AtOperation(kRenameWaitsForLines ? Operation::Pause : Operation::Lease, 1,
                       [&] { line->Append(testing::SerialRecord(901, kToday)); });
  };
  RunResult result = RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  if (kRenameWaitsForLines) {
    EXPECT_EQ(result.ErrorOutput, "korven: rename \"CALLERS.BBS\": " + std::string(kLeftUncut) +
                                      "lines held it open for 0 s, which a new log cannot replace\n");
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunableLog() + testing::SerialRecord(901, kToday)));
    line->Close();
    RunResult next = RunIn(dir);
    EXPECT_EQ(next.ExitCode, 0) << next.ErrorOutput;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK",
                                                     "LASTCALL.BBS"}));
  }
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + testing::SerialRecord(901, kToday)));
}

// A line of the board opens the log, appends one call and closes it again just before
// any one operation of a run: the call is in the log once, whole, beside every call the
// prune keeps; no open of the line's is refused, and the run leaves nothing behind.
TEST(ReplaceTest, ACallALineAppendsBeforeAnyOperationIsKeptOnce) {
  TempDir reference;
  PrepareBoard(reference, PrunableLog());
  const std::uint64_t operations = RunIn(reference).Operations;
  ASSERT_TRUE(SameBytes(reference.Read(kLogFile), PrunedLog()));
  const std::vector<std::string> names = reference.Names();
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    for (std::uint64_t n = 1; n <= operations; ++n) {
      TempDir dir;
      PrepareBoard(dir, PrunableLog());
      const std::string call = testing::SerialRecord(static_cast<std::uint32_t>(9000 + n), kToday);
      RunOptions options;
      options.Profile = profile;
      std::uint64_t seen = 0;
      options.Watch = [&](Operation, std::string_view) {
        if (++seen != n) return;
        Line line(dir.Path(kLogFile));
        line.Append(call);
      };
      RunResult result = RunIn(dir, options);
      const std::string where = std::string(profile.Name) + ", before operation " + std::to_string(n);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput, "") << where;
      // Appended before the load, it is one of the newest calls the prune keeps anyway.
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + call)) << where;
      EXPECT_EQ(dir.Names(), names) << where;
    }
  }
}

// A line opens the log and writes the first half of its record as a run is about to
// rewrite it in its own file, and the rest only later. Where the cut needs a write lease
// (POSIX), the line's open keeps the lease from being granted: the log is left as it is,
// and says so. Without leases (Windows) the cut must not take the half: with the journal
// the log stays uncut until the next run, without one the half moves with the
// survivors. Either way the rest lands behind it, the record is whole, and the next run
// prunes.
TEST(InPlaceTest, AHalfRecordALineIsWritingIsNeverCut) {
  const bool cutNeedsLease = testing::kCutNeedsLease;
  for (bool journal : {true, false}) {
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    // Display files that exist already: a run creates the two new ones, then the journal.
    dir.Write(testing::kLoadFile, "");
    dir.Write(testing::kLastFile, "");
    // Rewritten in its own file: a log with a second name, or on Windows (where such a
    // log is left as it is) one whose folder refuses the new log, which comes before the
    // journal there.
    const std::uint64_t journalCreate = kRenameWaitsForLines ? 4 : 3;
    if (!kRenameWaitsForLines) std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("SECOND.BBS"));
    const std::string record = testing::SerialRecord(950, kToday);
    std::optional<Line> line;
    RunOptions options;
    options.Waits.QuietLimit = std::chrono::milliseconds(20);
    options.Waits.Lease = std::chrono::milliseconds(20);
    options.Prepare = [&](FaultInjector& faults) {
      if (kRenameWaitsForLines) faults.InjectFailure(Operation::Create, 3, EACCES);
      if (!journal) faults.InjectFailure(Operation::Create, journalCreate, EACCES);
      faults.AtOperation(Operation::Lease, 1, [&] {
        line.emplace(dir.Path(kLogFile));
        line->Append(record.substr(0, 64));
      });
    };
    RunResult result = RunIn(dir, options);
    const std::string where = journal ? "with a journal" : "without a journal";
    EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
    ASSERT_TRUE(line) << where;
    line->Append(record.substr(64));
    line->Close();
    const auto names = dir.Names();
    const auto journals = std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsJournalName(n); });
    if (cutNeedsLease) {
      EXPECT_EQ(result.ErrorOutput, "korven: lease \"CALLERS.BBS\": the log is left as it is, with every call, and pruned "
                                    "by a later run: no write lease (a line holds the log open, or the system grants none "
                                    "to this user)\n") << where;
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunableLog() + record)) << where;
      EXPECT_EQ(journals, 0) << where;
      if (!LeasesWorkIn(dir)) continue;
    } else {
      EXPECT_EQ(journals, journal ? 1 : 0) << where;
    }
    RunResult next = RunIn(dir);
    EXPECT_EQ(next.ExitCode, 0) << next.ErrorOutput;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + record)) << where;
    for (const std::string& name : dir.Names()) EXPECT_FALSE(IsJournalName(name)) << name;
  }
}

// Lines that append all the time keep the rewrite in place moving their calls behind the
// survivors. The rewrite is bounded, in batches and in time: past either bound it stops
// between two batches, the log uncut with every call and the journal left, and the next
// run finishes it. (Where the cut needs a write lease no line appends while the rewrite
// runs: the bound is met only without leases, on Windows, where the rewrite in place is
// reached through a folder that refuses the new log; a log with a second name is left
// as it is there.)
TEST(InPlaceTest, TheRewriteInPlaceIsBoundedInBatchesAndTime) {
  if (testing::kCutNeedsLease) GTEST_SKIP() << "under the write lease no line appends while the rewrite runs";
  struct Case {
    const char* Name;
    std::uint32_t Batches;
    std::chrono::milliseconds Time;
  };
  const Case cases[] = {
      {"batches", 5, std::chrono::milliseconds(60000)},
      {"time", 1000000, std::chrono::milliseconds(0)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    if (!kRenameWaitsForLines) std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("SECOND.BBS"));
    std::uint32_t serial = 960;
    std::string appended;
    bool appending = false;
    RunOptions options;
    options.Waits.InPlaceBatches = c.Batches;
    options.Waits.InPlace = c.Time;
    options.Prepare = [&](FaultInjector& faults) {
      // The new log, made after the two new display files.
      if (kRenameWaitsForLines) faults.InjectFailure(Operation::Create, 3, EACCES);
      // From the journal's first flush on, a line logs a call off before every look.
      faults.AtOperation(Operation::Flush, 3, [&] { appending = true; });
      for (std::uint64_t look = 1; look < 200; ++look) {
        faults.AtOperation(Operation::Status, look, [&] {
          if (!appending) return;
          Line line(dir.Path(kLogFile));
          const std::string record = testing::SerialRecord(serial++, kToday);
          line.Append(record);
          appended += record;
        });
      }
    };
    RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << c.Name << ": " << result.ErrorOutput;
    EXPECT_NE(result.ErrorOutput.find("left uncut, with every call, for the next run to finish"), std::string::npos)
        << c.Name << ": " << result.ErrorOutput;
    const auto names = dir.Names();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsJournalName(n); }), 1) << c.Name;
    RunResult next = RunIn(dir);
    EXPECT_EQ(next.ExitCode, 0) << c.Name << ": " << next.ErrorOutput;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + appended)) << c.Name;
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
  if (kRenameWaitsForLines) {
    // On Windows the late record stays in the file that was the log, under its second
    // name, when the flush of the new log fails: the next run takes it in.
    EXPECT_EQ(result.ErrorOutput.rfind("korven: error 101: flush \"CALLERS.BBS\"", 0), 0u) << result.ErrorOutput;
    RunResult next = RunIn(dir);
    EXPECT_EQ(next.ExitCode, 0) << next.ErrorOutput;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK",
                                                     "LASTCALL.BBS"}));
  } else {
    EXPECT_EQ(result.ErrorOutput, "korven: error 101: flush \"CALLERS.BBS\": Input/output error\n");
  }
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + testing::SerialRecord(904, kToday)));
}

// --- The log stays the board's file -------------------------------------------------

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

// Rewritten in its own file; on Windows left as it is, with one line on stderr.
TEST(OwnershipTest, EveryNameOfALinkedLogStillNamesIt) {
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("CALLERS.LNK"));
    const std::uint64_t inode = InodeOf(dir.Path(kLogFile));
    RunOptions options;
    options.Profile = profile;
    RunResult result = RunIn(dir, options);
    ASSERT_EQ(result.ExitCode, 0);
    EXPECT_EQ(InodeOf(dir.Path(kLogFile)), inode);
    EXPECT_EQ(InodeOf(dir.Path("CALLERS.LNK")), inode);
    if (kRenameWaitsForLines) {
      EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + ": rename \"CALLERS.BBS\": " + std::string(kLeftUncut) +
                                        "it has other names, which a new log would split from it\n");
      EXPECT_TRUE(SameBytes(dir.Read("CALLERS.LNK"), PrunableLog()));
    } else {
      EXPECT_EQ(result.ErrorOutput, "");
      EXPECT_TRUE(SameBytes(dir.Read("CALLERS.LNK"), PrunedLog()));
    }
  }
}

// Where the new log cannot take the log's place without a call lost (Windows): a folder
// that keeps no second name of the log, and lines that hold the log past the wait leave
// it as it is, with one line on stderr, in both builds; the new log is removed.
TEST(ReplaceTest, WhereTheNewLogCannotReplaceTheLogItIsLeftAsItIs) {
  if (!kRenameWaitsForLines) GTEST_SKIP() << "a rename replaces a log that lines hold open on this system";
  struct Case {
    const char* Name;
    bool Held;  // else the folder keeps no second name
    std::string Line;
  };
  const Case cases[] = {
      {"no second names", false, "link \"CALLERS.BBS\": " + std::string(kLeftUncut) +
                                     "its folder keeps no second name of it (FAT, exFAT)\n"},
      {"held past the wait", true, "rename \"CALLERS.BBS\": " + std::string(kLeftUncut) +
                                       "lines held it open for 0 s, which a new log cannot replace\n"},
  };
  for (const Case& c : cases) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      TempDir dir;
      PrepareBoard(dir, PrunableLog());
      const std::string call = testing::SerialRecord(903, kToday);
      std::optional<Line> line;
      RunOptions options;
      options.Profile = profile;
      options.Waits.LateWriter = std::chrono::milliseconds(30);
      options.Prepare = [&](FaultInjector& faults) {
        if (!c.Held) {
          faults.InjectFailure(Operation::Link, 1, ENOTSUP);
          return;
        }
        faults.AtOperation(Operation::Rename, kLogsRename, [&] {
          line.emplace(dir.Path(kLogFile));
          line->Append(call);
        });
      };
      RunResult result = RunIn(dir, options);
      const std::string where = std::string(c.Name) + ", " + std::string(profile.Name);
      EXPECT_EQ(result.ExitCode, 0) << where;
      EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + ": " + c.Line) << where;
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunableLog() + (c.Held ? call : ""))) << where;
      std::vector<std::string> names = dir.Names();
      // The second name that the line kept from going is the log's own; the next run
      // takes it away.
      std::erase_if(names, [](const std::string& name) { return IsKeeperName(name); });
      EXPECT_EQ(names, (std::vector<std::string>{"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK",
                                                 "LASTCALL.BBS"}))
          << where;
    }
  }
}

#ifdef _WIN32
// --- Windows: the bounds of a replacement while nobody holds the log -----------------

// The names of a folder that are a run's leftovers beside the log.
std::vector<std::string> LeftBeside(const TempDir& dir) {
  std::vector<std::string> left;
  for (const std::string& name : dir.Names()) {
    if (IsKeeperName(name) || IsNewLogName(name) || IsTemporaryName(name) || IsJournalName(name)) left.push_back(name);
  }
  return left;
}

std::vector<std::string> BoardNames() {
  return {"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK", "LASTCALL.BBS"};
}

// A line logs two calls off into the log between the run's last look and the step that
// gives the new log its name; another line holds the newer log that would take them in
// past the rounds' bound (zero here, so no round waits). The two calls stay in the file
// that was the log, under its second name, said in one line; nothing is written into
// the live log. The next run, once the line has let go, takes them in through its own
// new log: every call once, the kept two in their order, nothing left beside the log.
TEST(UnheldReplaceTest, CallsKeptAtTheRoundsBoundAreTakenInByTheNextRun) {
  const std::string late = SerialRecord(904, kToday) + SerialRecord(905, kToday);
  const std::string held = SerialRecord(906, kToday);
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    const std::string where(profile.Name);
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    std::optional<Line> holder;
    RunOptions options;
    options.Profile = profile;
    options.Waits.LateWriter = std::chrono::milliseconds(0);
    options.Prepare = [&](FaultInjector& faults) {
      // Just before the new log takes the log's name: the calls reach the old file.
      faults.AtOperation(Operation::Rename, kLogsRename, [&] {
        Line line(dir.Path(kLogFile));
        line.Append(late);
      });
      // Just before the newer log would take it: a line opens the log and holds it.
      faults.AtOperation(Operation::Rename, kLogsRename + 1, [&] {
        holder.emplace(dir.Path(kLogFile));
        holder->Append(held);
      });
    };
    RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
    ASSERT_TRUE(holder) << where << ": no round was made";
    std::string keeper;
    for (const std::string& name : dir.Names()) {
      if (IsKeeperName(name)) keeper = name;
    }
    ASSERT_FALSE(keeper.empty()) << where;
    EXPECT_EQ(result.ErrorOutput, where + ": rename \"CALLERS.BBS\": 2 calls that reached the log in the moment of its "
                                          "replacement are kept in " + keeper +
                                          " for the next run, which takes them in: lines held the log open\n");
    // The live log is the new one, pruned, with the holding line's call; the file that
    // was the log keeps every call it had, the two late ones last.
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + held)) << where;
    EXPECT_TRUE(SameBytes(dir.Read(keeper), PrunableLog() + late)) << where;
    // Besides it at most the live log's own new name, which goes only once nobody holds it.
    for (const std::string& name : LeftBeside(dir)) {
      if (name == keeper) continue;
      EXPECT_TRUE(IsNewLogName(name)) << where << ": " << name;
      EXPECT_EQ(testing::FileNumber(dir.Path(name)), InodeOf(dir.Path(kLogFile))) << where << ": " << name;
    }

    holder->Close();
    const std::uint64_t live = InodeOf(dir.Path(kLogFile));
    RunOptions again;
    again.Profile = profile;
    RunResult next = RunIn(dir, again);
    EXPECT_EQ(next.ExitCode, 0) << where << ": " << next.ErrorOutput;
    EXPECT_EQ(next.ErrorOutput, "") << where;
    // Taken in by a new log of the run's own, not written into the live one, where a line
    // that had sought its end could write over them.
    EXPECT_NE(InodeOf(dir.Path(kLogFile)), live) << where << ": the kept calls were written into the live log";
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + held + late)) << where;
    EXPECT_EQ(dir.Names(), BoardNames()) << where;
  }
}

// The next run's recovery of calls kept so is bounded as a prune is: a line that holds
// the log all through it leaves them where they are, with one line on stderr, and the
// run after it takes them in. Where the log still has the new name the run that kept
// them gave it, that name goes first; while the line keeps it, nothing is taken in.
TEST(UnheldReplaceTest, KeptCallsStayWhileALineHoldsTheLogThroughTheRecovery) {
  struct Case {
    const char* Name;
    bool OwnNewName;  // the log's own second name KRV00008.NEW is left beside it too
    std::string Line;
  };
  const Case cases[] = {
      {"the kept file alone", false,
       ": rename \"CALLERS.BBS\": " + std::string(kLeftUncut) + "lines held it open for 0 s, which a new log cannot replace\n"},
      {"and the log's own new name", true,
       ": open \"KRV00007.OLD\": waits for a run at a moment when no line holds the log; left as it is, not read into "
       "the log\n"},
  };
  const std::string late = SerialRecord(904, kToday);
  for (const Case& c : cases) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      const std::string where = std::string(c.Name) + ", " + std::string(profile.Name);
      TempDir dir;
      // As a run left it that kept a late call at the rounds' bound.
      PrepareBoard(dir, PrunedLog());
      dir.Write("KRV00007.OLD", PrunableLog() + late);
      if (c.OwnNewName) std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("KRV00008.NEW"));
      const std::uint64_t live = InodeOf(dir.Path(kLogFile));
      RunOptions options;
      options.Profile = profile;
      options.Waits.LateWriter = std::chrono::milliseconds(0);
      std::optional<Line> holder(std::in_place, dir.Path(kLogFile));
      RunResult result = RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + c.Line) << where;
      EXPECT_EQ(InodeOf(dir.Path(kLogFile)), live) << where << ": the kept call was written into the live log";
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog())) << where;
      EXPECT_TRUE(SameBytes(dir.Read("KRV00007.OLD"), PrunableLog() + late)) << where;
      std::vector<std::string> left = LeftBeside(dir);
      // Names of the log itself that the line kept from going.
      std::erase_if(left, [&](const std::string& name) {
        return name != "KRV00007.OLD" && testing::FileNumber(dir.Path(name)) == live;
      });
      EXPECT_EQ(left, std::vector<std::string>{"KRV00007.OLD"}) << where;

      holder.reset();
      RunOptions again;
      again.Profile = profile;
      RunResult next = RunIn(dir, again);
      EXPECT_EQ(next.ExitCode, 0) << where << ": " << next.ErrorOutput;
      EXPECT_EQ(next.ErrorOutput, "") << where;
      EXPECT_NE(InodeOf(dir.Path(kLogFile)), live) << where << ": the kept call was written into the live log";
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + late)) << where;
      EXPECT_EQ(dir.Names(), BoardNames()) << where;
    }
  }
}

// A line that holds the log from before the run starts to after it ends: the replace is
// tried until its bound (zero here), then the log is left uncut with every call, one
// line on stderr, the same exit code in both builds, and nothing beside it but the log's
// own second name, which the line keeps from going. The next run prunes, and leaves
// nothing beside the log.
TEST(UnheldReplaceTest, ALogHeldThroughTheWholeRunIsLeftUncutAndPrunedByTheNext) {
  const std::string call = SerialRecord(907, kToday);
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    const std::string where(profile.Name);
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    const std::uint64_t inode = InodeOf(dir.Path(kLogFile));
    std::optional<Line> holder(std::in_place, dir.Path(kLogFile));
    holder->Append(call);
    RunOptions options;
    options.Profile = profile;
    options.Waits.LateWriter = std::chrono::milliseconds(0);
    std::uint64_t tries = 0;
    options.Watch = [&](Operation operation, std::string_view) { tries += operation == Operation::Rename ? 1 : 0; };
    RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
    EXPECT_EQ(result.ErrorOutput, where + ": rename \"CALLERS.BBS\": " + std::string(kLeftUncut) +
                                      "lines held it open for 0 s, which a new log cannot replace\n");
    // The two display files' renames, and the one try the zero bound leaves.
    EXPECT_EQ(tries, kLogsRename) << where;
    EXPECT_EQ(InodeOf(dir.Path(kLogFile)), inode) << where;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunableLog() + call)) << where;
    for (const std::string& name : LeftBeside(dir)) {
      EXPECT_TRUE(IsKeeperName(name)) << where << ": " << name;
      EXPECT_EQ(testing::FileNumber(dir.Path(name)), inode) << where << ": " << name;
    }
    holder.reset();
    RunOptions again;
    again.Profile = profile;
    RunResult next = RunIn(dir, again);
    EXPECT_EQ(next.ExitCode, 0) << where << ": " << next.ErrorOutput;
    EXPECT_EQ(next.ErrorOutput, "") << where;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + call)) << where;
    EXPECT_EQ(dir.Names(), BoardNames()) << where;
  }
}
#endif

}  // namespace
}  // namespace korven
