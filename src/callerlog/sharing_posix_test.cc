// SPDX-License-Identifier: MIT
// The caller log shared with the board where only POSIX systems serve: a write lease
// that holds a line's open back, a run that dies or is signalled at an exact point,
// a log cut short while it is mapped (Windows reads the log into memory, and a mapped
// file cannot be cut there), and the owner, group, mode, access list and extended
// attributes a new log keeps.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "callerlog/in_place.h"
#include "callerlog/log_files.h"
#include "log_sharing_support.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::InodeOf;
using testing::kLogFile;
using testing::kToday;
using testing::PrepareBoard;
using testing::PrunableLog;
using testing::PrunedLog;
using testing::RunIn;
using testing::RunOptions;
using testing::SameBytes;
using testing::TempDir;

using testing::LeaseBreaking;

TEST(InPlaceTest, AWriteLeaseHoldsALineBackUntilTheCut) {
  TempDir dir;
  if (!testing::LeasesWorkIn(dir)) GTEST_SKIP() << "no leases on this file system";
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
      while (!LeaseBreaking(dir.Path(kLogFile)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(LeaseBreaking(dir.Path(kLogFile))) << "the line's open was not held back";
    });
  };
  testing::RunResult result = RunIn(dir, options);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  int status = 0;
  ASSERT_GT(appender, 0);
  ::waitpid(appender, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + testing::SerialRecord(903, kToday)));
  EXPECT_EQ(InodeOf(dir.Path(kLogFile)), inode);
  EXPECT_EQ(InodeOf(dir.Path("CALLERS.LNK")), inode);
}

// A line's open breaks the write lease while the run writes the log's front. The system
// holds the line back for its break time from then, and ends the lease after it: the run
// cuts within half of that time from its grant, and past it (here a break time of 0)
// puts back what it overwrote instead, so that a line let through by the system could
// not have its call cut away. Either way the line's call is in the log once.
TEST(InPlaceTest, ABrokenWriteLeaseLeadsToNoCutOnceTheSystemMayHaveEndedIt) {
  TempDir probe;
  if (!testing::LeasesWorkIn(probe)) GTEST_SKIP() << "no leases on this file system";
  struct Case {
    const char* Name;
    std::optional<std::chrono::milliseconds> BreakTime;  // unset: the system's
    bool Journal;
    bool Cut;
  };
  const Case cases[] = {
      {"within the system's break time", std::nullopt, true, true},
      {"past the break time, with a journal", std::chrono::milliseconds(0), true, false},
      {"past the break time, without a journal", std::chrono::milliseconds(0), false, false},
  };
  const std::string late = testing::SerialRecord(905, kToday);
  for (const Case& c : cases) {
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    ASSERT_EQ(::link(dir.Path(kLogFile).c_str(), dir.Path("CALLERS.LNK").c_str()), 0);
    pid_t appender = -1;
    RunOptions options;
    options.Waits.LeaseBreak = c.BreakTime;
    options.Prepare = [&](FaultInjector& faults) {
      if (!c.Journal) faults.InjectFailure(Operation::Create, 3, EACCES);
      // The writes of both screens, the journal's head and calls, then the log's front.
      faults.AtOperation(Operation::Write, c.Journal ? 5 : 3, [&] {
        appender = ::fork();
        if (appender == 0) {
          int descriptor = ::open(dir.Path(kLogFile).c_str(), O_WRONLY | O_APPEND);
          ::_exit(descriptor >= 0 && ::write(descriptor, late.data(), late.size()) == 128 ? 0 : 1);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!LeaseBreaking(dir.Path(kLogFile)) && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(LeaseBreaking(dir.Path(kLogFile))) << c.Name << ": the line's open was not held back";
      });
    };
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 0) << c.Name << ": " << result.ErrorOutput;
    ASSERT_GT(appender, 0) << c.Name;
    int status = 0;
    ::waitpid(appender, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.Name;
    for (const std::string& name : dir.Names()) EXPECT_FALSE(IsJournalName(name)) << c.Name << ": " << name;
    if (c.Cut) {
      EXPECT_EQ(result.ErrorOutput, "") << c.Name;
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + late)) << c.Name;
      continue;
    }
    EXPECT_EQ(result.ErrorOutput, "korven: lease \"CALLERS.BBS\": the log is put back as it was, with every call, and pruned "
                                  "by a later run: the write lease was broken (a line opened the log)\n")
        << c.Name;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunableLog() + late)) << c.Name;
    testing::RunResult next = RunIn(dir);
    EXPECT_EQ(next.ExitCode, 0) << c.Name << ": " << next.ErrorOutput;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + late)) << c.Name;
  }
}

// A line logs a call off right before the cut, after the last look, while the run has
// no write lease (another program holds the log open, or the system grants none). A cut
// then takes the call away; so without a lease the log is never cut: a rewrite leaves
// it as it is, a rewrite that an earlier run left (its journal) is left to the next run.
// Either way one line on standard error says so, and a later run with the lease prunes.
TEST(InPlaceTest, WithoutALeaseTheLogIsNeverCutSoACallAppendedBeforeTheCutStays) {
  TempDir probe;
  if (!testing::LeasesWorkIn(probe)) GTEST_SKIP() << "no leases on this file system";
  struct Case {
    const char* Name;
    bool Recovery;  // a journal of an unfinished rewrite is there first
    BuildProfile Profile;
    int ExitCode;
    std::string Line;
  };
  const std::string noLease = "no write lease (a line holds the log open, or the system grants none to this user)\n";
  const Case cases[] = {
      {"rewrite", false, CheckedBuild(), 0,
       "korven: lease \"CALLERS.BBS\": the log is left as it is, with every call, and pruned by a later run: " + noLease},
      {"rewrite", false, DosBuild(), 0,
       "korven-dos: lease \"CALLERS.BBS\": the log is left as it is, with every call, and pruned by a later run: " + noLease},
      {"recovery", true, CheckedBuild(), 5, "korven: error 5: lease \"CALLERS.BBS\": the rewrite in place that KRV"},
      {"recovery", true, DosBuild(), 5, "korven-dos: error 5: lease \"CALLERS.BBS\": the rewrite in place that KRV"},
  };
  const std::string late = testing::SerialRecord(904, kToday);
  for (const Case& c : cases) {
    const std::string where = std::string(c.Name) + ", " + std::string(c.Profile.Name);
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    // A second name for the log: it is rewritten in its own file.
    ASSERT_EQ(::link(dir.Path(kLogFile).c_str(), dir.Path("CALLERS.LNK").c_str()), 0);
    if (c.Recovery) {
      // A run that failed at its cut leaves the journal, and the log half rewritten.
      RunOptions failing;
      failing.Prepare = [](FaultInjector& faults) { faults.InjectFailure(Operation::Truncate, 1, EIO); };
      ASSERT_NE(RunIn(dir, failing).ExitCode, 0) << where;
    }
    const std::string before = dir.Read(kLogFile);
    bool appended = false;
    auto lineCall = [&] {
      int descriptor = ::open(dir.Path(kLogFile).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(descriptor, 0);
      ASSERT_EQ(::write(descriptor, late.data(), late.size()), static_cast<ssize_t>(late.size()));
      ASSERT_EQ(::fsync(descriptor), 0);
      ::close(descriptor);
      appended = true;
    };
    RunOptions options;
    options.Profile = c.Profile;
    options.Prepare = [&](FaultInjector& faults) {
      faults.InjectFailure(Operation::Lease, 1, ENOLCK);
      faults.AtOperation(Operation::Truncate, 1, lineCall);
    };
    testing::RunResult result = RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << where << ": " << result.ErrorOutput;
    EXPECT_EQ(result.ErrorOutput.rfind(c.Line, 0), 0u) << where << ": " << result.ErrorOutput;
    EXPECT_EQ(std::count(result.ErrorOutput.begin(), result.ErrorOutput.end(), '\n'), 1) << where;
    EXPECT_FALSE(appended) << where << ": the log was cut without a lease";
    if (!appended) {
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), before)) << where << ": the log was touched";
      lineCall();  // the line's call comes a moment later
    }
    const auto names = dir.Names();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsJournalName(n); }),
              c.Recovery ? 1 : 0)
        << where;
    // The next run has its lease and prunes: every call once, the line's among them.
    RunOptions next;
    next.Profile = c.Profile;
    testing::RunResult after = RunIn(dir, next);
    EXPECT_EQ(after.ExitCode, 0) << where << ": " << after.ErrorOutput;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + late)) << where;
    for (const std::string& name : dir.Names()) EXPECT_FALSE(IsJournalName(name)) << where << ": " << name;
  }
}

// A line that opened the log before the rename writes its record into the old file after
// it, and the run dies before that record is safe in the new log. The old log's second
// name, durable before the rename, keeps it, and the next run puts it in the log.
TEST(AfterTheRenameTest, ARecordInTheOldLogSurvivesARunThatDiesBeforeItsLateCopy) {
  for (Operation dyingAt : {Operation::Lease, Operation::Write, Operation::Flush}) {
    TempDir dir;
    PrepareBoard(dir, PrunableLog());
    pid_t child = ::fork();
    if (child == 0) {
      std::optional<testing::Line> line;
      std::uint64_t flushes = 0;
      RunOptions options;
      options.Prepare = [&](FaultInjector& faults) {
        faults.AtOperation(Operation::Rename, testing::kLogsRename, [&] {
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
    testing::RunResult next = RunIn(dir);
    EXPECT_EQ(next.ExitCode, 0) << next.ErrorOutput;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + testing::SerialRecord(905, kToday))) << OperationName(dyingAt);
    for (const std::string& name : dir.Names()) EXPECT_FALSE(IsKeeperName(name)) << name;
  }
}

#ifdef O_PATH
// A line's open found the log's name before the rename and reaches the old file only after
// the run's read lease was granted (the machine held the line up in between; here its
// open is split in two: the file found by an O_PATH descriptor, opened through it later).
// The open meets the lease the run holds for such opens, and its call reaches the new
// log. Let through after the run had let go of the old file, the call would be written
// into a file that no name leads to.
TEST(AfterTheRenameTest, AnOpenOnItsWayIntoTheOldLogMeetsTheLease) {
  TempDir dir;
  if (!testing::LeasesWorkIn(dir)) GTEST_SKIP() << "no leases on this file system";
  PrepareBoard(dir, PrunableLog());
  const std::string late = testing::SerialRecord(905, kToday);
  int go[2], found[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(found), 0);
  pid_t line = -1;
  bool told = false;
  auto tell = [&] {
    if (std::exchange(told, true)) return;
    ASSERT_EQ(::write(go[1], "x", 1), 1);
  };
  RunOptions options;
  // Long enough for the hook below to come within it on a loaded machine; the run holds
  // the lease for all of it.
  options.Waits.OpenUnderWay = std::chrono::seconds(3);
  options.Prepare = [&](FaultInjector& faults) {
    faults.AtOperation(Operation::Rename, testing::kLogsRename, [&] {
      line = ::fork();
      if (line == 0) {
        // Found before the rename, opened when told.
        int file = ::open(dir.Path(kLogFile).c_str(), O_PATH | O_CLOEXEC);
        char byte;
        if (file < 0 || ::write(found[1], "x", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
        int descriptor = ::open(("/proc/self/fd/" + std::to_string(file)).c_str(), O_WRONLY | O_APPEND);
        ::_exit(descriptor >= 0 && ::write(descriptor, late.data(), late.size()) == 128 ? 0 : 2);
      }
      char byte;
      ASSERT_EQ(::read(found[0], &byte, 1), 1);
    });
    // The first pause after the rename: the run holds the lease and waits.
    faults.AtOperation(Operation::Pause, 1, [&] {
      std::string keeper;
      for (const std::string& name : dir.Names()) {
        if (IsKeeperName(name)) keeper = name;
      }
      ASSERT_FALSE(keeper.empty());
      tell();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!LeaseBreaking(dir.Path(keeper)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(LeaseBreaking(dir.Path(keeper))) << "the line's open did not meet the lease";
    });
  };
  testing::RunResult result = RunIn(dir, options);
  // A run that let go of the old file without waiting: the open reaches it now.
  tell();
  ASSERT_GT(line, 0);
  int status = 0;
  ::waitpid(line, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog() + late));
  for (int end : {go[0], go[1], found[0], found[1]}) ::close(end);
}
#endif

// A line that opened the log before a run's rename still holds the old file when the run
// dies: the next run, which takes the old file's calls from its second name, waits for the
// line as the run itself would have, with a lease or by watching the file, and removes
// the name only then. Removed at once, the line's late calls would go to a file that has
// no name left.
TEST(AfterTheRenameTest, TheNextRunWaitsForALineThatStillHoldsTheOldLogOfADeadRun) {
  struct Case {
    const char* Name;
    bool Leased;
    std::pair<Operation, std::uint64_t> First, Second;  // when the line writes each record
  };
  const Case cases[] = {
      {"with a read lease", true, {Operation::Lease, 1}, {Operation::Pause, 1}},
      {"without leases", false, {Operation::Pause, 1}, {Operation::Pause, 3}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.Leased && !testing::LeasesWorkIn(dir)) {
      std::cout << "no leases on this file system: " << c.Name << " left out\n";
      continue;
    }
    PrepareBoard(dir, PrunableLog());
    std::optional<testing::Line> line(std::in_place, dir.Path(kLogFile));
    pid_t child = ::fork();
    if (child == 0) {
      RunOptions options;
      // Dies as it starts to wait for the line, after the rename.
      options.Prepare = [](FaultInjector& faults) { faults.AtOperation(Operation::Lease, 1, [] { ::_exit(9); }); };
      RunIn(dir, options);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << c.Name << ": the run did not die where it should";
    ASSERT_TRUE(SameBytes(dir.Read(kLogFile), PrunedLog())) << c.Name;

    std::vector<std::string> late{testing::SerialRecord(905, kToday), testing::SerialRecord(906, kToday)};
    auto write = [&](std::size_t count) {
      for (; count > 0 && !late.empty(); --count) {
        line->Append(late.front());
        late.erase(late.begin());
      }
      if (late.empty()) line.reset();
    };
    RunOptions options;
    options.Waits.Quiet = std::chrono::milliseconds(300);
    options.Prepare = [&](FaultInjector& faults) {
      if (!c.Leased) faults.InjectFailure(Operation::Lease, 1, ENOLCK);
      faults.AtOperation(c.First.first, c.First.second, [&] { write(1); });
      faults.AtOperation(c.Second.first, c.Second.second, [&] { write(1); });
    };
    testing::RunResult next = RunIn(dir, options);
    // A run that did not wait: the line writes what it had left, into the file it holds.
    write(late.size());
    EXPECT_EQ(next.ExitCode, 0) << c.Name << ": " << next.ErrorOutput;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile),
                          PrunedLog() + testing::SerialRecord(905, kToday) + testing::SerialRecord(906, kToday)))
        << c.Name;
    for (const std::string& name : dir.Names()) EXPECT_FALSE(IsKeeperName(name)) << c.Name << ": " << name;
  }
}

// A run in a child process, for a run that may end at a fault of its own, which ends
// the process with it: the run's exit code and error output.
testing::RunResult RunInChild(const TempDir& dir, RunOptions options) {
  const int errors = testing::MemoryFile();
  options.ErrorOutput = errors;
  testing::RunResult result;
  pid_t child = ::fork();
  if (child == 0) ::_exit(RunIn(dir, options).ExitCode);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.ErrorOutput = testing::ReadDescriptor(errors);
  ::close(errors);
  return result;
}

// Another program cuts the log short while the run has it mapped: the pages past the
// cut are gone from under the run. A run that reads them ends there and then with one
// error line and exit code 100, whichever build, and writes nothing from the missing
// records: the log stays as the other program left it and a display file is either
// complete or as it was. What else the run leaves is what a run stopped at that point
// leaves, which the next run clears up. A cut after the run's last read of the log
// takes nothing from it: the run ends as it would have.
TEST(CutLogTest, ACutOfTheMappedLogEndsTheRunWithAnErrorLine) {
  struct Case {
    std::string Where;
    std::string Log;
    Operation At;  // the cut comes right before this operation
    std::uint64_t Occurrence;
    std::size_t KeptRecords;
    bool ListWritten;
    bool ReadAfterTheCut = true;
  };
  const std::string nothingToDrop = testing::BoardLog(22, 0, kToday);
  const Case cases[] = {
      {"while the list is made", PrunableLog(), Operation::Create, 1, 0, false},
      {"while the list is made", PrunableLog(), Operation::Create, 1, 10, false},
      // The system copies the survivors to the new log file from the mapping itself.
      {"as the survivors are written", PrunableLog(), Operation::Write, 3, 0, true},
      {"as the survivors are written", PrunableLog(), Operation::Write, 3, 10, true},
      // The prune's walk was done with the reports', before the list was written: with
      // nothing to drop, the run reads nothing more.
      {"after the list", nothingToDrop, Operation::Write, 2, 0, true, false},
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
          if (::truncate(dir.Path(kLogFile).c_str(), static_cast<off_t>(cut.size())) != 0) ::_exit(99);
        });
      };
      testing::RunResult result = RunInChild(dir, options);
      if (c.ReadAfterTheCut) {
        EXPECT_EQ(result.ExitCode, 100) << where;
        EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + ": error 100: read \"CALLERS.BBS\": another program cut "
                                      "the file short while this run read it (or the disk failed)\n")
            << where;
      } else {
        EXPECT_EQ(result.ExitCode, 0) << where;
        EXPECT_EQ(result.ErrorOutput, "") << where;
      }
      EXPECT_TRUE(SameBytes(dir.Read(kLogFile), cut)) << where;
      // Both display files are flushed and renamed together once the list is made: a
      // run that ends while making it leaves both screens as they were.
      EXPECT_EQ(dir.Read(testing::kLoadFile), c.ListWritten ? alone.dir.Read(testing::kLoadFile) : "") << where;
      EXPECT_EQ(dir.Read(testing::kLastFile), c.ListWritten ? alone.dir.Read(testing::kLastFile) : "") << where;
      // The new log file and a new screen are removed as the run ends, as a signal would.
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
      const std::uint64_t occurrence = at == Operation::Rename ? testing::kLogsRename : testing::kLogsPermissions;
      faults.AtOperation(at, occurrence, [signalNumber] { ::raise(signalNumber); });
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

// A signal that comes while the log is rewritten in its own file (the signals are held
// then) ends the rewrite at the next boundary between two batches: the log uncut, with
// every call, and the journal left, which the next run finishes from. The same in that
// run's finish of it.
TEST(SignalTest, ASignalEndsTheRewriteInPlaceBetweenBatchesAndLeavesTheJournal) {
  TempDir dir;
  if (!testing::LeasesWorkIn(dir)) GTEST_SKIP() << "no leases on this file system";
  PrepareBoard(dir, PrunableLog());
  ASSERT_EQ(::link(dir.Path(kLogFile).c_str(), dir.Path("CALLERS.LNK").c_str()), 0);
  auto journals = [&dir] {
    const auto names = dir.Names();
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsJournalName(n); });
  };
  // Each step: the operation at which the signal is raised. The rewrite writes both
  // screens, then the journal (its head, its calls), then the log's front; the finish of
  // an earlier rewrite writes the front first of all.
  struct Step {
    const char* Name;
    Operation At;
    std::uint64_t Occurrence;
  };
  const Step steps[] = {{"the rewrite", Operation::Write, 5}, {"the finish of it", Operation::Write, 1}};
  for (const Step& step : steps) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
      TempDir copy;
      for (const std::string& name : dir.Names()) {
        if (name != "CALLERS.LNK") copy.Write(name, dir.Read(name));
      }
      ASSERT_EQ(::link(copy.Path(kLogFile).c_str(), copy.Path("CALLERS.LNK").c_str()), 0);
      pid_t child = ::fork();
      if (child == 0) {
        RunOptions options;
        options.Prepare = [&](FaultInjector& faults) {
          faults.AtOperation(step.At, step.Occurrence, [signalNumber] { ::raise(signalNumber); });
        };
        RunIn(copy, options);
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      const std::string where = std::string(step.Name) + ", signal " + std::to_string(signalNumber);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << where;
      const auto names = copy.Names();
      EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsJournalName(n); }), 1)
          << where << ": no journal left for the next run";
      const std::vector<std::uint32_t> serials = testing::SerialsOf(copy.Read(kLogFile));
      for (std::uint32_t serial : testing::SerialsOf(PrunedLog())) {
        EXPECT_NE(std::find(serials.begin(), serials.end(), serial), serials.end()) << where << ": call " << serial << " lost";
      }
      testing::RunResult next = RunIn(copy);
      EXPECT_EQ(next.ExitCode, 0) << where << ": " << next.ErrorOutput;
      EXPECT_TRUE(SameBytes(copy.Read(kLogFile), PrunedLog())) << where;
      for (const std::string& name : copy.Names()) EXPECT_FALSE(IsJournalName(name)) << where << ": " << name;
    }
    // The next step starts from what a signalled rewrite leaves.
    if (step.Occurrence == 5) {
      pid_t child = ::fork();
      if (child == 0) {
        RunOptions options;
        options.Prepare = [&](FaultInjector& faults) {
          faults.AtOperation(step.At, step.Occurrence, [] { ::raise(SIGTERM); });
        };
        RunIn(dir, options);
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_EQ(journals(), 1) << "the state the finish starts from";
    }
  }
}

// --- The log stays the board's file -------------------------------------------------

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


// Two lines' logs, pruned one after the other in one run: before any one operation of
// the run, each line logs a call off into its log and a signal ends the run there. The
// next run leaves each log pruned, with the line's call once.
TEST(SignalTest, ALineAppendingAndASignalAtAnyOperationOnTwoLinesLogsLoseNoCall) {
  std::string config = testing::StandardConfig();
  const std::string one = "CALLER " + std::string(kLogFile);
  config.replace(config.find(one), one.size(), "CALLER callers*");
  const std::string names[] = {"callers01.bbs", "callers02.bbs"};
  const std::string logs[] = {testing::BoardLog(60, 20, kToday, 1000), testing::BoardLog(60, 20, kToday, 2000)};
  auto prepare = [&](const TempDir& dir) {
    dir.Write("KORVEN.CFG", config);
    for (int i = 0; i < 2; ++i) dir.Write(names[i], logs[i]);
  };
  TempDir reference;
  prepare(reference);
  testing::RunResult first = RunIn(reference);
  ASSERT_EQ(first.ExitCode, 0) << first.ErrorOutput;
  std::string pruned[2];
  for (int i = 0; i < 2; ++i) {
    pruned[i] = reference.Read(names[i]);
    ASSERT_LT(pruned[i].size(), logs[i].size());
  }
  const std::string call[] = {testing::SerialRecord(9001, kToday), testing::SerialRecord(9002, kToday)};
  // False where the run has no such operation.
  auto signalledAt = [&](Operation operation, std::uint64_t occurrence) {
    TempDir dir;
    prepare(dir);
    pid_t child = ::fork();
    if (child == 0) {
      RunOptions options;
      options.Prepare = [&](FaultInjector& faults) {
        faults.AtOperation(operation, occurrence, [&] {
          for (int i = 0; i < 2; ++i) testing::Line(dir.Path(names[i])).Append(call[i]);
          ::raise(SIGTERM);
        });
      };
      RunIn(dir, options);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) return false;
    const std::string where = std::string(OperationName(operation)) + " " + std::to_string(occurrence);
    testing::RunResult next = RunIn(dir);
    EXPECT_EQ(next.ExitCode, 0) << where << ": " << next.ErrorOutput;
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(SameBytes(dir.Read(names[i]), pruned[i] + call[i])) << where << ", " << names[i];
    }
    return true;
  };
  int signalled = 0;
  for (int kind = 0; kind <= static_cast<int>(Operation::Link); ++kind) {
    for (std::uint64_t occurrence = 1; signalledAt(static_cast<Operation>(kind), occurrence); ++occurrence) ++signalled;
  }
  EXPECT_GT(signalled, 0);
  std::cout << signalled << " operations signalled\n";
}

}  // namespace
}  // namespace korven
