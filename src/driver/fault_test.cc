// SPDX-License-Identifier: MIT
// A failure injected at every operation of one representative run, in both builds.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>

#include "callerlog/in_place.h"
#include "callerlog/log_files.h"
#include "test_support.h"

namespace korven {
namespace {

// What a run says when it leaves the log as it is for a later run (Windows, where the
// new log cannot take its place without a call lost).
constexpr std::string_view kLeftUncut = "the log is left as it is, with every call, and pruned by a later run: ";

using testing::TestCall;
using testing::kLastFile;
using testing::kLoadFile;
using testing::kLogFile;
using testing::RunIn;
using testing::RunOptions;
using testing::TempDir;


// Forty records over ten days: the load statistic is due and pruning drops records.
std::string RepresentativeLog(std::string_view caller = "Caller ", std::uint16_t task = 1) {
  std::string log;
  const Date today = testing::kToday;
  for (int i = 0; i < 40; ++i) {
    TestCall call;
    call.Login = call.Logoff = testing::DaysBefore(today, 9 - i / 4);
    call.LoginHour = static_cast<std::uint16_t>(8 + i % 4 * 3);
    call.LogoffHour = static_cast<std::uint16_t>(call.LoginHour + 1);
    call.Name = std::string(caller) + std::to_string(i);
    call.Task = task;
    log += testing::RecordBytes(call);
  }
  return log;
}

void Prepare(const TempDir& dir, const std::string& log) {
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  dir.Write(kLogFile, log);
}

std::uint64_t InodeOf(const std::string& path) { return testing::FileNumber(path); }

struct Outcome {
  std::string Load, Last, Log;
};

// A board's caller logs: the one log, or the logs of its lines.
struct Board {
  const char* Name;
  std::string Config;
  std::vector<std::pair<std::string, std::string>> Logs;  // name, bytes
  void PrepareIn(const TempDir& dir) const {
    dir.Write("KORVEN.CFG", Config);
    for (const auto& [name, bytes] : Logs) dir.Write(name, bytes);
  }
};

std::vector<Board> Boards() {
  std::string lines = testing::StandardConfig();
  const std::string one = "CALLER " + std::string(kLogFile);
  lines.replace(lines.find(one), one.size(), "CALLER callers*");
  return {{"one log", testing::StandardConfig(), {{std::string(kLogFile), RepresentativeLog()}}},
          {"two lines' logs", lines,
           {{"callers01.bbs", RepresentativeLog("Caller ", 1)}, {"callers02.bbs", RepresentativeLog("Other ", 2)}}}};
}

// The next run on what a failed run left makes each log what the failed run meant, and
// removes what it left for that. (In the same folder: a journal is of the log's file,
// which a copy would not be.)
void ExpectTheNextRunToFinish(const TempDir& dir, BuildProfile profile, const std::vector<std::pair<std::string, std::string>>& meant,
                              const std::string& where) {
  RunOptions next;
  next.Profile = profile;
  EXPECT_EQ(RunIn(dir, next).ExitCode, 0) << where;
  for (const auto& [name, log] : meant) {
    EXPECT_TRUE(testing::SameBytes(dir.Read(name), log)) << where << ": the next run did not make " << name << " whole";
  }
  for (const std::string& name : dir.Names()) {
    EXPECT_FALSE(IsKeeperName(name) || IsJournalName(name) || IsNewLogName(name)) << where << ": " << name;
  }
}

void ExpectTheNextRunToFinish(const TempDir& dir, BuildProfile profile, const std::string& meant, const std::string& where) {
  ExpectTheNextRunToFinish(dir, profile, {{std::string(kLogFile), meant}}, where);
}

// A failure at each operation of a run on the board, in turn, of each kind, in both builds.
void FailEveryOperation(const Board& board) {
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    TempDir clean;
    board.PrepareIn(clean);
    RunOptions options;
    options.Profile = profile;
    testing::RunResult reference = RunIn(clean, options);
    ASSERT_EQ(reference.ExitCode, 0);
    Outcome complete{clean.Read(kLoadFile), clean.Read(kLastFile), ""};
    ASSERT_EQ(complete.Load.size(), testing::kLoadFileLength);
    std::vector<std::pair<std::string, std::string>> pruned;
    for (const auto& [name, log] : board.Logs) {
      pruned.emplace_back(name, clean.Read(name));
      ASSERT_LT(pruned.back().second.size(), log.size()) << "the run must drop records";
    }
    const std::vector<std::string> files = clean.Names();

    std::uint64_t covered = 0;
    for (int error : {EIO, ENOSPC, EACCES}) {
      for (std::uint64_t n = 1; n <= reference.Operations; ++n) {
        TempDir dir;
        board.PrepareIn(dir);
        options.FailOperation = n;
        options.FailWith = error;
        testing::RunResult result = RunIn(dir, options);
        const std::string where = std::string(board.Name) + ", " + std::string(profile.Name) + ", operation " +
                                  std::to_string(n) + ", errno " + std::to_string(error);

        // Rewritten in its own file, the log may end with the survivors over its front
        // and the rest of the old log behind them: records twice, none lost.
        bool leftForTheNextRun = false;
        for (const std::string& name : dir.Names()) {
          // The old log's second name stays after a failure past the rename, for the
          // next run to take what it holds beyond the copy; the journal of a rewrite in
          // place that failed half-way, for the next run to finish it.
          // On Windows the new log keeps its own name beside the log's until the end.
          const bool newLogIsTheLog =
              IsNewLogName(name) && std::any_of(board.Logs.begin(), board.Logs.end(), [&](const auto& log) {
                return dir.Exists(log.first) && InodeOf(dir.Path(name)) == InodeOf(dir.Path(log.first));
              });
          if (IsKeeperName(name) || IsJournalName(name) || newLogIsTheLog) {
            leftForTheNextRun = true;
            continue;
          }
          EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << where << ": " << name << " was left";
        }
        bool allDone = true;
        for (std::size_t i = 0; i < board.Logs.size(); ++i) {
          const std::string& name = board.Logs[i].first;
          std::string now = dir.Exists(name) ? dir.Read(name) : "(missing)";
          EXPECT_TRUE(now == board.Logs[i].second || now == pruned[i].second || leftForTheNextRun)
              << where << ": " << name << " is torn (" << now.size() << " bytes)";
          allDone = allDone && now == pruned[i].second;
        }
        for (auto [name, full] : {std::pair{kLoadFile, &complete.Load}, {kLastFile, &complete.Last}}) {
          if (!dir.Exists(name)) continue;
          std::string bytes = dir.Read(name);
          EXPECT_TRUE(bytes.empty() || bytes == *full) << where << ": " << name << " is torn";
        }

        const bool leftUncut = result.ErrorOutput.find(kLeftUncut) != std::string::npos;
        if (leftUncut) {
          // Every call kept, the display files written; one line says why.
          EXPECT_EQ(result.ExitCode, 0) << where;
          EXPECT_EQ(std::count(result.ErrorOutput.begin(), result.ErrorOutput.end(), '\n'), 1) << where;
          // Each log left as it was or pruned, as a run alone on it leaves it.
          for (std::size_t i = 0; i < board.Logs.size(); ++i) {
            const std::string now = dir.Read(board.Logs[i].first);
            EXPECT_TRUE(now == board.Logs[i].second || now == pruned[i].second) << where << ": " << board.Logs[i].first;
          }
          EXPECT_EQ(dir.Read(kLoadFile), complete.Load) << where;
          EXPECT_EQ(dir.Read(kLastFile), complete.Last) << where;
        } else if (profile.Checked) {
          if (result.ExitCode != 0) {
            std::string prefix = "korven: error " + std::to_string(result.ExitCode) + ": ";
            EXPECT_EQ(result.ErrorOutput.rfind(prefix, 0), 0u) << where << ": " << result.ErrorOutput;
            EXPECT_EQ(std::count(result.ErrorOutput.begin(), result.ErrorOutput.end(), '\n'), 1) << where;
          } else if (!result.ErrorOutput.empty()) {
            // A message that ends the run because of a file has one line naming it.
            EXPECT_EQ(result.ErrorOutput.rfind("korven: ", 0), 0u) << where << ": " << result.ErrorOutput;
            EXPECT_NE(result.ErrorOutput.rfind("korven: error", 0), 0u) << where << ": " << result.ErrorOutput;
            EXPECT_EQ(std::count(result.ErrorOutput.begin(), result.ErrorOutput.end(), '\n'), 1) << where;
            EXPECT_NE(result.Output, testing::kGermanBanner) << where << ": no message came with " << result.ErrorOutput;
          }
          // A run that ends looking normal has done all of its work.
          if (result.ExitCode == 0 && result.Output == testing::kGermanBanner) {
            EXPECT_EQ(dir.Read(kLoadFile), complete.Load) << where;
            EXPECT_EQ(dir.Read(kLastFile), complete.Last) << where;
            EXPECT_TRUE(allDone) << where;
          }
        } else {
          // A lock that cannot be had ends every build: a run without it could undo another's work.
          const bool lockEnding = result.ExitCode == 5 && result.ErrorOutput.rfind("korven-dos: error 5: lock ", 0) == 0;
          EXPECT_TRUE(result.ExitCode == 0 || result.ExitCode == 100 || result.ExitCode == 203 || lockEnding)
              << where << ": " << result.ErrorOutput;
        }
        if (leftForTheNextRun) ExpectTheNextRunToFinish(dir, profile, pruned, where);
        ++covered;
      }
    }
    ::testing::Test::RecordProperty(std::string(board.Logs.size() == 1 ? "" : "lines_") + std::string(profile.Name) + "_operations",
                                    static_cast<int>(reference.Operations));
    std::printf("[ %s, %s ] %llu operations in the run, %llu injected failures checked\n", board.Name,
                std::string(profile.Name).c_str(), static_cast<unsigned long long>(reference.Operations),
                static_cast<unsigned long long>(covered));
  }
}

TEST(FaultTest, AFailureAtEveryOperation) { FailEveryOperation(Boards()[0]); }

// The same on a board whose two lines write a log each: every failure leaves each log
// whole, and a run that ends looking normal has pruned both.
TEST(FaultTest, AFailureAtEveryOperationOnTheLinesLogs) { FailEveryOperation(Boards()[1]); }

// When the log's directory refuses a new file the log is rewritten in place. A failure
// at any step of that may leave records twice, but never loses one.
TEST(FaultTest, AFailureAtEveryOperationOfTheRewriteInPlace) {
  const std::string log = RepresentativeLog();
  TempDir clean;
  Prepare(clean, log);
  testing::RunResult reference = RunIn(clean);
  const std::string pruned = clean.Read(kLogFile);

  // The one operation whose refusal still ends the checked build's run complete, by
  // another way: the creation of the new log file beside the old one. Both builds run
  // the same operations up to there.
  std::uint64_t refused = 0;
  for (std::uint64_t n = 1; n <= reference.Operations && refused == 0; ++n) {
    TempDir dir;
    Prepare(dir, log);
    const std::uint64_t before = InodeOf(dir.Path(kLogFile));
    RunOptions options;
    options.FailOperation = n;
    options.FailWith = EACCES;
    testing::RunResult result = RunIn(dir, options);
    // Pruned in its own file: the log is still the same file.
    if (result.ExitCode == 0 && dir.Read(kLogFile) == pruned && InodeOf(dir.Path(kLogFile)) == before) refused = n;
  }
  ASSERT_NE(refused, 0u);

  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    RunOptions options;
    options.Profile = profile;
    options.FailOperation = refused;
    options.FailWith = EACCES;
    TempDir inPlace;
    Prepare(inPlace, log);
    testing::RunResult fallback = RunIn(inPlace, options);
    ASSERT_EQ(fallback.ExitCode, 0);
    ASSERT_EQ(inPlace.Read(kLogFile), pruned);

    std::uint64_t covered = 0;
    for (std::uint64_t m = refused + 1; m <= fallback.Operations; ++m) {
      TempDir dir;
      Prepare(dir, log);
      options.MoreFailures = {{m, EIO}};
      testing::RunResult result = RunIn(dir, options);
      std::string now = dir.Read(kLogFile);
      const std::string where = std::string(profile.Name) + ", operation " + std::to_string(m);
      // A rewrite that failed half-way leaves its journal: the next run finishes it.
      std::vector<std::string> names = dir.Names();
      const bool journalLeft = std::erase_if(names, [](const std::string& name) { return IsJournalName(name); }) > 0;
      EXPECT_TRUE(now == log || now == pruned || journalLeft) << where << ": " << now.size() << " bytes";
      EXPECT_EQ(names, clean.Names()) << where;
      if (journalLeft) ExpectTheNextRunToFinish(dir, profile, pruned, where);
      // A lease that cannot be had is not a failure, only a narrower guard; any other
      // failure that goes unreported must not have cost the run its work.
      if (profile.Checked && result.ExitCode == 0 && result.ErrorOutput.empty()) {
        EXPECT_EQ(now, pruned) << "operation " << m << " failed unreported";
      } else if (result.ExitCode == 0 && !result.ErrorOutput.empty()) {
        // Without the write lease the log is not touched, and the run says so.
        EXPECT_EQ(result.ErrorOutput.rfind(std::string(profile.Name) + ": lease ", 0), 0u) << where << ": " << result.ErrorOutput;
        if (result.ErrorOutput.find("left as it is") != std::string::npos) {
          EXPECT_TRUE(now == log) << where;
        }
      }
      ++covered;
    }
    std::printf("[ %s ] rewrite in place after operation %llu: %llu injected failures checked\n",
                std::string(profile.Name).c_str(), static_cast<unsigned long long>(refused),
                static_cast<unsigned long long>(covered));
  }
}

// What a run can leave beside the log for the next one, each holding two calls that lines
// logged after it was made and that only it and the log between them hold: the journal of
// a rewrite in place that failed before its cut (the log then holds records twice), the
// old log's second name after a rename (the calls only in the old log), a new log whose
// rename a power cut undid (the calls only in the new log). From each, a failure at every
// operation of the run that finds it, then a run without one: no call lost, none twice,
// and nothing left.
TEST(FaultTest, AFailureAtEveryOperationFromEachLeftover) {
  const std::string log = testing::BoardLog(60, 20, testing::kToday);
  const std::string late = testing::SerialRecord(9000, testing::kToday) + testing::SerialRecord(9001, testing::kToday);
  TempDir clean;
  Prepare(clean, log + late);
  ASSERT_EQ(RunIn(clean).ExitCode, 0);
  const std::string pruned = clean.Read(kLogFile);
  std::vector<std::uint32_t> expected = testing::SerialsOf(pruned);
  std::sort(expected.begin(), expected.end());
  ASSERT_LT(pruned.size(), log.size());

  struct State {
    const char* Name;
    std::function<void(const TempDir&)> Make;
  };
  const State states[] = {
      {"a journal",
       [&](const TempDir& dir) {
         Prepare(dir, log);
         RunOptions failing;
#ifdef _WIN32
         // A log with a second name is left as it is here: a folder that refuses the new
         // log (made after the two new display files) keeps the log in its own file.
         failing.Prepare = [](FaultInjector& faults) {
           faults.InjectFailure(Operation::Create, 3, EACCES);
           faults.InjectFailure(Operation::Truncate, 1, EIO);
         };
#else
         // A second name keeps the log in its own file.
         std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("SECOND.BBS"));
         failing.Prepare = [](FaultInjector& faults) { faults.InjectFailure(Operation::Truncate, 1, EIO); };
#endif
         RunIn(dir, failing);
         std::string now = dir.Read(kLogFile);
         testing::WriteFile(dir.Path(kLogFile), now + late);
       }},
      {"the old log's second name",
       [&](const TempDir& dir) {
         Prepare(dir, pruned.substr(0, pruned.size() - late.size()));
         dir.Write("KRV00007.OLD", log + late);
       }},
      {"a new log",
       [&](const TempDir& dir) {
         Prepare(dir, log);
         dir.Write("KRV00007.NEW", pruned);
       }},
  };
  for (const State& state : states) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      TempDir reference;
      state.Make(reference);
      bool hasLeftover = false;
      for (const std::string& name : reference.Names()) hasLeftover |= IsJournalName(name) || IsKeeperName(name) || IsNewLogName(name);
      ASSERT_TRUE(hasLeftover) << state.Name;
      RunOptions options;
      options.Profile = profile;
      const std::uint64_t operations = RunIn(reference, options).Operations;
      std::uint64_t covered = 0;
      for (int error : {EIO, EACCES}) {
        for (std::uint64_t n = 1; n <= operations; ++n) {
          TempDir dir;
          state.Make(dir);
          options.FailOperation = n;
          options.FailWith = error;
          RunIn(dir, options);
          const std::string where = std::string(state.Name) + ", " + std::string(profile.Name) + ", operation " +
                                    std::to_string(n) + ", errno " + std::to_string(error);
          RunOptions next;
          next.Profile = profile;
          testing::RunResult after = RunIn(dir, next);
          EXPECT_EQ(after.ExitCode, 0) << where << ": " << after.ErrorOutput;
          std::vector<std::uint32_t> serials = testing::SerialsOf(dir.Read(kLogFile));
          std::sort(serials.begin(), serials.end());
          EXPECT_EQ(serials, expected) << where << ": calls lost or twice";
          for (const std::string& name : dir.Names()) {
            EXPECT_FALSE(IsJournalName(name) || IsKeeperName(name) || IsTemporaryName(name)) << where << ": " << name << " left";
          }
          ++covered;
          if (::testing::Test::HasFailure()) return;
        }
      }
      std::printf("[ %s, %s ] %llu injected failures checked\n", state.Name, std::string(profile.Name).c_str(),
                  static_cast<unsigned long long>(covered));
    }
  }
}

}  // namespace
}  // namespace korven
