// SPDX-License-Identifier: MIT
// Whole runs of the real korven and korven-dos binaries.
#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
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


#ifdef _WIN32
// Windows renames nothing over a file another program holds open. A line that has the
// log open for the whole run (and writes to it before and after) makes the run wait its
// bound for the line, then leave the log as it is, with one line on stderr: both of the
// line's records are there, and the old log's second name, which could not go while the
// line held the log, is taken away by the next run, which prunes.
TEST(BinaryTest, ALogHeldOpenByALineLosesNothing) {
  const std::string log = BoardLog(300, 100);
  const std::string before = testing::SerialRecord(900001, SystemToday());
  const std::string after = testing::SerialRecord(900002, SystemToday());
  const testing::RunAlone loaded(log + before, testing::StandardConfig(), SystemToday());
  const testing::RunAlone expected(log + before + after, testing::StandardConfig(), SystemToday());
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
    const std::string name = std::filesystem::path(binary).stem().string();
    EXPECT_EQ(result.ExitCode, 0) << binary;
    EXPECT_EQ(result.ErrorOutput, name + ": rename \"CALLERS.BBS\": the log is left as it is, with every call, and pruned "
                                         "by a later run: lines held it open for 5 s, which a new log cannot replace\n")
        << binary;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), log + before + after)) << binary;
    EXPECT_TRUE(SameBytes(dir.Read(kLastFile), loaded.Read(kLastFile))) << binary;
    testing::RunResult next = RunBinary(binary, dir.Path());
    EXPECT_EQ(next.ExitCode, 0) << binary << ": " << next.ErrorOutput;
    EXPECT_TRUE(SameBytes(dir.Read(kLogFile), expected.Read(kLogFile))) << binary;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK",
                                                     "LASTCALL.BBS"}));
    std::printf("[ held ] %s waited %lld ms for the line\n", binary.c_str(), static_cast<long long>(took.count()));
  }
}
#endif

TEST(BinaryTest, BothBuildsMatchTheInProcessRun) {
  const std::string log = BoardLog(300, 40);
  const testing::RunAlone expected(log, testing::StandardConfig("Binary Box", 3), SystemToday());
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
  const testing::RunAlone expected(log, testing::StandardConfig("Binary Box", 3), SystemToday());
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
       "korven: error 101: write \"/dev/full\": No space left on device\n", testing::kFullListFileLength},
      {testing::StandardConfig(), "/dev/full", std::string(kLoadFile),
       "korven: error 101: console write \"standard output\": No space left on device\n", testing::kLoadFileLength},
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


// Another line of the board keeps appending calls while KORVEN runs again and again.
TEST(BinaryTest, RecordsAppendedDuringRunsAreNeverLost) {
  // At least this many calls, and on until more than kRuns runs have ended while the
  // line appended: runs slow down when the system is busy, and each must meet a line.
  constexpr std::uint32_t kAppended = 3000;
  constexpr int kRuns = 10;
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
  // What the line and the runs count, in memory both sides see (the line is a process of
  // its own where there are processes to fork).
  struct Counts {
    std::atomic<std::uint32_t> Refused{0};
    std::atomic<std::uint32_t> Appended{0};
    std::atomic<int> Runs{0};
  };
#ifdef _WIN32
  Counts shared;
  Counts& counts = shared;
#else
  void* memory = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  Counts& counts = *new (memory) Counts;
#endif
  auto appendAll = [today, logPath, pause, &counts] {
    for (std::uint32_t serial = kFirstSerial; serial < kFirstSerial + kAppended || counts.Runs.load() <= kRuns; ++serial) {
      ++counts.Appended;  // the serials the line has given out, its refused calls' among them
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
        ++counts.Refused;
        continue;
      }
      if (::_write(descriptor, record.Bytes.data(), kRecordSize) != static_cast<int>(kRecordSize)) return false;
      ::_close(descriptor);
#else
      int descriptor = ::open(logPath.c_str(), O_WRONLY | O_APPEND);
      if (descriptor < 0) {
        ++counts.Refused;
        continue;
      }
      if (::write(descriptor, record.Bytes.data(), kRecordSize) != static_cast<ssize_t>(kRecordSize)) return false;
      ::close(descriptor);
#endif
      std::this_thread::sleep_for(pause);
    }
    return true;
  };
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
      counts.Runs = kRuns + 1;  // the line stops
      appender.join();
      FAIL() << result.ErrorOutput;
    }
    ++counts.Runs;
  }
  appender.join();
  ASSERT_TRUE(appended);
#else
  pid_t appender = ::fork();
  if (appender == 0) ::_exit(appendAll() ? 0 : 1);
  int status = 0;
  while (::waitpid(appender, &status, WNOHANG) == 0) {
    testing::RunResult result = RunBinary(kKorven, dir.Path());
    if (result.ExitCode != 0) {
      counts.Runs = kRuns + 1;  // the line stops
      ::waitpid(appender, &status, 0);
      FAIL() << result.ErrorOutput;
    }
    ++counts.Runs;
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
  const std::uint32_t given = counts.Appended.load();
  const int runs = counts.Runs.load();
  for (std::uint32_t serial = kFirstSerial; serial < kFirstSerial + given; ++serial) missing += seen.count(serial) == 0 ? 1u : 0u;
  const std::uint32_t refused = counts.Refused.load();
#ifndef _WIN32
  ::munmap(memory, sizeof(Counts));
#endif
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(final.size() / kRecordSize, seen.size()) << "a record appears twice";
  std::printf("[ appends ] %u records appended during %d runs, %u refused opens, %u missing\n", given, runs, refused,
              missing);
  EXPECT_GT(runs, kRuns);
}


// A line of the board that appends as a board's C runtime does: it opens the log for
// appending (sharing neither its deletion nor its renaming), writes one record, closes
// it, and never tries again; a refused open or a short write is a call the board lost.
// It appends as fast as it can, from its own thread (Windows) or process, until told to
// stop or its calls reach a bound; what it did is counted in memory both sides see.
struct LineCounts {
  std::atomic<bool> Stop{false};
  std::atomic<std::uint64_t> Appended{0};  // serials kFirst.. kFirst + Appended - 1
  std::atomic<std::uint64_t> Refused{0};
  std::atomic<std::uint64_t> ShortWrites{0};
};

void AppendFlatOut(const std::string& logPath, std::uint32_t first, Date today, LineCounts& counts) {
  // A refused call has no record: the next call takes its serial. The line stops at a
  // number of calls that keeps the log within its 8001 records, which the next run must
  // load (a run that waits its bounds for the line sees tens of thousands otherwise).
  constexpr std::uint64_t kMostCalls = 6000;
  while (!counts.Stop.load() && counts.Appended.load() < kMostCalls) {
    const std::string record = testing::SerialRecord(first + static_cast<std::uint32_t>(counts.Appended.load()), today);
#ifdef _WIN32
    int descriptor = ::_open(logPath.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT);
#else
    int descriptor = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
#endif
    if (descriptor < 0) {
      ++counts.Refused;
      continue;
    }
    const bool whole = ::write(descriptor, record.data(), kRecordSize) == static_cast<int>(kRecordSize);
    ::close(descriptor);
    if (!whole) ++counts.ShortWrites;
    ++counts.Appended;
  }
}

// Runs per case: KORVEN_NO_RETRY_RUNS (the measurement in README runs 300), else a few.
int NoRetryRuns() {
  const char* runs = std::getenv("KORVEN_NO_RETRY_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 8;
}

// Both builds, in turn, prune a log while a line appends flat out; again with the log
// holding a second name. Every call the line appended is in the log once, no open of
// it is refused, and no record of zero bytes stands in the log.
TEST(BinaryTest, ALineThatNeverRetriesLosesNoCall) {
  constexpr std::uint32_t kFirst = 1000000;
  struct Case {
    const char* Name;
    bool SecondName;
  };
  const Case cases[] = {{"flat out", false}, {"flat out, the log with a second name", true}};
  const int runs = NoRetryRuns();
  const Date today = SystemToday();
  for (const Case& c : cases) {
    std::uint64_t appended = 0, refused = 0, shortWrites = 0, lost = 0, doubled = 0, zeros = 0;
    int runsLosing = 0, pruned = 0, kept = 0;
    for (int run = 0; run < runs; ++run) {
      TempDir dir;
      dir.Write("KORVEN.CFG", testing::StandardConfig());
      const std::string log = BoardLog(500, 200);
      dir.Write(kLogFile, log);
      if (c.SecondName) std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("SECOND.BBS"));
      const std::string& binary = run % 2 == 0 ? kKorven : kKorvenDos;
      const std::string logPath = dir.Path(kLogFile);
#ifdef _WIN32
      LineCounts counts;
      std::thread line([&] { AppendFlatOut(logPath, kFirst, today, counts); });
      while (counts.Appended.load() == 0) std::this_thread::yield();
      testing::RunResult result = RunBinary(binary, dir.Path());
      counts.Stop = true;
      line.join();
#else
      void* shared = ::mmap(nullptr, sizeof(LineCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(shared, MAP_FAILED);
      LineCounts& counts = *new (shared) LineCounts;
      pid_t line = ::fork();
      if (line == 0) {
        AppendFlatOut(logPath, kFirst, today, counts);
        ::_exit(0);
      }
      while (counts.Appended.load() == 0) std::this_thread::yield();
      testing::RunResult result = RunBinary(binary, dir.Path());
      counts.Stop = true;
      ::waitpid(line, nullptr, 0);
#endif
      EXPECT_EQ(result.ExitCode, 0) << c.Name << ", run " << run << ": " << result.ErrorOutput;
      // Calls that reached the old log in the moment of its replacement, which no newer
      // log could take in within the bound, wait beside the log (said in one line): the
      // next run, on the quiet log, takes them in before its own new log goes live.
      bool leftCalls = false;
      for (const std::string& name : dir.Names()) leftCalls = leftCalls || IsTemporaryName(name) || IsKeeperName(name);
      if (leftCalls) {
        ++kept;
        testing::RunResult next = RunBinary(binary, dir.Path());
        EXPECT_EQ(next.ExitCode, 0) << c.Name << ", run " << run << ": " << next.ErrorOutput;
      }
      const std::string final = dir.Read(kLogFile);
      ASSERT_EQ(final.size() % kRecordSize, 0u) << c.Name << ", run " << run;
      std::set<std::uint32_t> seen;
      for (std::size_t at = 0; at < final.size(); at += kRecordSize) {
        std::string_view record = std::string_view(final).substr(at, kRecordSize);
        if (record.find_first_not_of('\0') == std::string_view::npos) {
          ++zeros;
        } else if (!seen.insert(SerialOf(record)).second) {
          ++doubled;
        }
      }
      std::uint64_t missing = 0;
      for (std::uint64_t k = 0; k < counts.Appended.load(); ++k) {
        if (!seen.contains(static_cast<std::uint32_t>(kFirst + k))) ++missing;
      }
      if (c.SecondName) {
        EXPECT_EQ(testing::FileNumber(dir.Path("SECOND.BBS")), testing::FileNumber(logPath)) << c.Name;
      }
      // Nothing of the runs' is left beside the log.
      for (const std::string& name : dir.Names()) {
        EXPECT_FALSE(IsTemporaryName(name) || IsKeeperName(name)) << c.Name << ", run " << run << ": " << name;
      }
      pruned += final.size() < log.size() + counts.Appended.load() * kRecordSize ? 1 : 0;
      appended += counts.Appended.load();
      refused += counts.Refused.load();
      shortWrites += counts.ShortWrites.load();
      lost += missing;
      runsLosing += missing != 0 ? 1 : 0;
#ifndef _WIN32
      ::munmap(shared, sizeof(LineCounts));
#endif
    }
    EXPECT_EQ(lost, 0u) << c.Name;
    EXPECT_EQ(doubled, 0u) << c.Name;
    EXPECT_EQ(refused, 0u) << c.Name;
    EXPECT_EQ(shortWrites, 0u) << c.Name;
    EXPECT_EQ(zeros, 0u) << c.Name;
    std::printf("[ no retry ] %s: %d runs (%d pruned, %d kept calls for the next run), %llu appends, %llu lost in %d "
                "runs, %llu doubled, %llu refused opens, %llu short writes, %llu zero records\n",
                c.Name, runs, pruned, kept, static_cast<unsigned long long>(appended), static_cast<unsigned long long>(lost),
                runsLosing, static_cast<unsigned long long>(doubled), static_cast<unsigned long long>(refused),
                static_cast<unsigned long long>(shortWrites), static_cast<unsigned long long>(zeros));
  }
}


}  // namespace
}  // namespace korven
