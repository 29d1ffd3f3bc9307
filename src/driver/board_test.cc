// SPDX-License-Identifier: MIT
// KORVEN on a multi-line board, with real processes: runs from several lines' logoff
// batches at the same moment, lines that append while KORVEN runs (some of them a
// moment after they opened the log), the rewrite in place, other users of the board,
// and runs ended by a signal. None of them may lose or duplicate a call. POSIX all
// through (fork, signals, other users): the Windows build runs the appending line of
// BinaryTest and the sharing tests instead.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "callerlog/caller_record.h"
#include "callerlog/in_place.h"
#include "callerlog/log_files.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::kLogFile;
using testing::SameBytes;
using testing::TempDir;

const std::string kKorven = KORVEN_BINARY;
const std::string kKorvenDos = KORVEN_DOS_BINARY;

// The board's user and group, and another member of that group, for runs as root.
constexpr unsigned kBoardUser = 65533;
constexpr unsigned kBoardGroup = 65533;
constexpr unsigned kMember = testing::kNobody;

using testing::SystemToday;

bool IsRoot() { return ::geteuid() == 0; }

// Who a KORVEN process runs as; empty: as the test itself.
struct Identity {
  unsigned User = 0;
  unsigned Group = 0;
  std::vector<gid_t> Groups;
};

// A copy of a binary that any user can run: the build folder may lie in a private
// home folder.
std::string ReachableCopy(const std::string& binary) {
  static TempDir holder;
  std::string copy = holder.Path(binary.substr(binary.rfind('/') + 1));
  if (::access(copy.c_str(), X_OK) != 0) {
    ::chmod(holder.Path().c_str(), 0755);
    testing::WriteFile(copy, testing::ReadFile(binary));
    ::chmod(copy.c_str(), 0755);
  }
  return copy;
}

// Starts a KORVEN process in a directory, its output thrown away; returns its pid.
pid_t StartKorven(const std::string& binary, const std::string& directory, const std::optional<Identity>& as = {}) {
  const std::string program = as ? ReachableCopy(binary) : binary;
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    if (as && (::setgroups(as->Groups.size(), as->Groups.data()) != 0 || ::setgid(as->Group) != 0 ||
               ::setuid(as->User) != 0)) {
      ::_exit(126);
    }
    testing::ExecBinary(program, {});
    ::_exit(127);
  }
  return child;
}

int Wait(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A line of the board in a process of its own: it logs calls off one after another,
// each one an open, an append of one record and a close, with no lock, until it is
// told to stop. A late line waits up to 20 ms between its open and its write.
class AppendingLine {
 public:
  static constexpr std::uint32_t kCallsPerLine = 2400;

  AppendingLine(std::string path, std::string countPath, std::uint32_t firstSerial, bool late)
      : countPath_(std::move(countPath)), stopPath_(countPath_ + ".stop"), first_(firstSerial) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::mt19937 random(firstSerial);
      std::uniform_int_distribution<int> pause(0, 20000);
      const Date today = SystemToday();
      for (std::uint32_t serial = firstSerial;; ++serial) {
        if (::access(stopPath_.c_str(), F_OK) == 0) ::_exit(serial > firstSerial ? 0 : 3);
        // A slow build's runs must not let the log outgrow the 8001 records a run takes.
        while (serial - firstSerial >= kCallsPerLine && ::access(stopPath_.c_str(), F_OK) != 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (serial - firstSerial >= kCallsPerLine) ::_exit(0);
        std::string record = testing::SerialRecord(serial, today);
        int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND);
        if (descriptor < 0) ::_exit(1);
        if (late) std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        if (::write(descriptor, record.data(), record.size()) != static_cast<ssize_t>(record.size())) ::_exit(2);
        ::close(descriptor);
        // Tells the test how far it got, in a file of its own.
        std::string progress = std::to_string(serial + 1);
        int count = ::open(countPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (count >= 0) {
          // A count the test cannot read back would make Stop() report the wrong calls.
          if (::write(count, progress.data(), progress.size()) != static_cast<ssize_t>(progress.size())) ::_exit(4);
          ::close(count);
        }
        // A busy line: a call every 0.3 ms, far more often than a board's lines log off,
        // so that each run meets many appends.
        if (!late) std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    }
  }

  // Holds the line still (between two system calls), so that the test can change the
  // log without racing it.
  void Pause() {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);
  }
  void Resume() { ::kill(pid_, SIGCONT); }

  // While the line is held still: the serials it has written whole so far, from first to
  // last (nullopt while it is between the two steps of telling how far it got).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> WrittenSoFar() const {
    std::string count = ::access(countPath_.c_str(), F_OK) == 0 ? testing::ReadFile(countPath_) : std::string("0");
    if (count.empty()) return std::nullopt;
    const auto end = static_cast<std::uint32_t>(std::stoul(count));
    return std::make_pair(first_, std::max(first_, end));
  }

  // Stops the line after its current call; the serials it wrote, from first to last.
  std::pair<std::uint32_t, std::uint32_t> Stop() {
    testing::WriteFile(stopPath_, "");
    EXPECT_EQ(Wait(pid_), 0) << "the line could not append";
    std::string count = testing::ReadFile(countPath_);
    return {first_, static_cast<std::uint32_t>(std::stoul(count))};
  }

 private:
  std::string countPath_;
  std::string stopPath_;
  std::uint32_t first_ = 0;
  pid_t pid_ = -1;
};

// Puts calls ten days old in front of the log, so that the next run has something to
// drop. The lines are held still meanwhile.
void PutOldCallsInFront(const std::string& path, std::uint32_t firstSerial, std::vector<AppendingLine*> lines) {
  for (AppendingLine* line : lines) line->Pause();
  std::string log = testing::ReadFile(path);
  std::string old = testing::BoardLog(30, 30, SystemToday(), firstSerial);
  int descriptor = ::open(path.c_str(), O_WRONLY);
  std::string both = old + log;
  EXPECT_EQ(::pwrite(descriptor, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
  ::close(descriptor);
  for (AppendingLine* line : lines) line->Resume();
}

// Every call the lines logged is in the log, once; no record is there twice.
void ExpectEveryCallOnce(const std::string& log, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& written,
                         const std::string& where, bool tell = true) {
  ASSERT_EQ(log.size() % kRecordSize, 0u) << where;
  std::map<std::uint32_t, int> seen;
  for (std::uint32_t serial : testing::SerialsOf(log)) ++seen[serial];
  std::uint32_t missing = 0, twice = 0, calls = 0;
  std::string lost;  // the first few, to find them in a run's steps
  for (auto [first, end] : written) {
    for (std::uint32_t serial = first; serial < end; ++serial, ++calls) {
      if (seen.count(serial) != 0) continue;
      if (++missing > 5) continue;
      lost += ' ';
      lost += std::to_string(serial);
    }
  }
  for (auto [serial, count] : seen) twice += count > 1 ? 1u : 0u;
  EXPECT_EQ(missing, 0u) << where << ": " << missing << " of " << calls << " calls lost:" << lost;
  EXPECT_EQ(twice, 0u) << where << ": " << twice << " records twice";
  if (tell) std::printf("[ board ] %s: %u calls logged, %u lost, %u twice\n", where.c_str(), calls, missing, twice);
}

struct ManyRunsCase {
  std::string Name;
  const std::string* Binary;
  int RunsAtOnce;
  bool LateLine;
  std::string Caller;             // relative to the board's directory
  std::vector<std::string> Logs;  // the logs it names, each with a line appending to it
};

// A log path of exactly 75 characters, in folders below the board's directory.
std::string SeventyFiveCharacterPath() {
  std::string path = "board/" + std::string(75 - 6 - 1 - kLogFile.size(), 'm') + "/" + std::string(kLogFile);
  EXPECT_EQ(path.size(), 75u);
  return path;
}

TEST(BoardTest, RunsAtTheSameMomentWithLinesAppendingLoseNoCall) {
  const std::string longPath = SeventyFiveCharacterPath();
  const std::string one(kLogFile);
  const std::vector<std::string> nodeLogs{"board/callers01.bbs", "board/callers02.bbs"};
  const ManyRunsCase cases[] = {
      {"korven, 2 at once", &kKorven, 2, false, one, {one}},
      {"korven, 3 at once, a late line", &kKorven, 3, true, one, {one}},
      {"korven-dos, 2 at once, 75-character path", &kKorvenDos, 2, false, longPath, {longPath}},
      {"korven-dos, 3 at once, a late line, 75-character path", &kKorvenDos, 3, true, longPath, {longPath}},
      {"korven, two lines' logs, 2 at once", &kKorven, 2, false, "board/callers*", nodeLogs},
      {"korven-dos, two lines' logs, 3 at once, a late line", &kKorvenDos, 3, true, "board/callers*", nodeLogs},
  };
  constexpr int kRounds = 80;
  for (const ManyRunsCase& c : cases) {
    TempDir dir;
    ::mkdir(dir.Path("board").c_str(), 0755);
    ::mkdir(dir.Path(std::string(DirectoryOf(longPath))).c_str(), 0755);
    dir.Write("KORVEN.CFG", "BOXNAME Test Box\r\nCALLER " + c.Caller + "\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 3\r\n");
    // Each log its own line, and its own calls: no two logs hold the same record.
    std::vector<std::string> logs;
    std::vector<std::optional<AppendingLine>> prompt(c.Logs.size());
    std::optional<AppendingLine> late;
    std::vector<std::vector<AppendingLine*>> linesOf(c.Logs.size());
    std::vector<AppendingLine*> lines;
    for (std::size_t i = 0; i < c.Logs.size(); ++i) {
      logs.push_back(dir.Path(c.Logs[i]));
      testing::WriteFile(logs[i], testing::BoardLog(100, 0, SystemToday(), 1 + 1000 * static_cast<std::uint32_t>(i)));
      linesOf[i].push_back(&prompt[i].emplace(logs[i], dir.Path("prompt" + std::to_string(i) + ".count"),
                                              100000 + 300000 * static_cast<std::uint32_t>(i), false));
      lines.push_back(linesOf[i].back());
    }
    if (c.LateLine) {
      linesOf[0].push_back(&late.emplace(logs[0], dir.Path("late.count"), 200000, true));
      lines.push_back(linesOf[0].back());
    }
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < logs.size(); ++i) {
        PutOldCallsInFront(logs[i], 1000000 + 4000000 * static_cast<std::uint32_t>(i) + 100 * static_cast<std::uint32_t>(round), lines);
      }
      std::vector<pid_t> runs;
      for (int i = 0; i < c.RunsAtOnce; ++i) runs.push_back(StartKorven(*c.Binary, dir.Path()));
      for (pid_t run : runs) failed += Wait(run) != 0 ? 1 : 0;
    }
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> written(logs.size());
    for (std::size_t i = 0; i < logs.size(); ++i) {
      for (AppendingLine* line : linesOf[i]) written[i].push_back(line->Stop());
    }
    EXPECT_EQ(failed, 0) << c.Name;
    for (std::size_t i = 0; i < logs.size(); ++i) {
      const std::string log = testing::ReadFile(logs[i]);
      ExpectEveryCallOnce(log, written[i], c.Name + ", " + c.Logs[i] + ", " + std::to_string(kRounds * c.RunsAtOnce) + " runs");
      // Every log was pruned: of each round's 30 old calls only the last one a run
      // stopped at may stay.
      std::size_t calls = 0;
      for (auto [first, end] : written[i]) calls += end - first;
      EXPECT_LT(log.size() / kRecordSize, calls + 100 + kRounds + 1) << c.Name << ", " << c.Logs[i];
    }
    for (const std::string& name : testing::TempDirNames(std::string(DirectoryOf(logs[0])))) {
      EXPECT_FALSE(IsTemporaryName(name)) << c.Name << ": " << name << " was left";
    }
  }
}

// A folder that refuses a new file to the run: owned by root when the tests run as
// root (the run then is the board's user), or made read-only otherwise.
struct RefusingFolder {
  explicit RefusingFolder(const TempDir& dir) {
    ::chmod(dir.Path().c_str(), 0755);
    ::mkdir(dir.Path("logs").c_str(), 0755);
    ::mkdir(dir.Path("out").c_str(), 0777);
    ::chmod(dir.Path("out").c_str(), 0777);
    dir.Write("KORVEN.CFG", "BOXNAME Test Box\r\nCALLER logs/CALLERS.BBS\r\nAUSLAST out/AUSLAST.BBS\r\n"
                            "LASTCALL out/LASTCALL.BBS\r\nTASK 2\r\n");
    ::chmod(dir.Path("KORVEN.CFG").c_str(), 0666);
    dir.Write("logs/CALLERS.BBS", testing::BoardLog(100, 0, SystemToday(), 1));
    if (IsRoot()) {
      EXPECT_EQ(::chown(dir.Path("logs/CALLERS.BBS").c_str(), kBoardUser, kBoardGroup), 0);
      as = Identity{kBoardUser, kBoardGroup, {}};
    } else {
      ::chmod(dir.Path("logs").c_str(), 0555);
    }
    path = dir.Path("logs/CALLERS.BBS");
    folder = dir.Path("logs");
  }
  ~RefusingFolder() { ::chmod(folder.c_str(), 0755); }
  std::optional<Identity> as;
  std::string path;
  std::string folder;
};

TEST(BoardTest, TheRewriteInPlaceByTheLogsOwnerLosesNoCall) {
  for (const std::string* binary : {&kKorven, &kKorvenDos}) {
    TempDir dir;
    RefusingFolder folder(dir);
    struct stat before{};
    ASSERT_EQ(::stat(folder.path.c_str(), &before), 0);
    AppendingLine line(folder.path, dir.Path("line.count"), 100000, false);
    std::vector<AppendingLine*> lines{&line};
    constexpr int kRuns = 250;
    int failed = 0;
    for (int run = 0; run < kRuns; ++run) {
      PutOldCallsInFront(folder.path, 1000000 + 100 * static_cast<std::uint32_t>(run), lines);
      failed += Wait(StartKorven(*binary, dir.Path(), folder.as)) != 0 ? 1 : 0;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> written{line.Stop()};
    EXPECT_EQ(failed, 0);
    std::string log = testing::ReadFile(folder.path);
    ExpectEveryCallOnce(log, written, *binary + " in place, " + std::to_string(kRuns) + " runs");
    // Every run did prune: of each run's 30 old calls only the last one it stopped at may stay.
    EXPECT_LT(log.size() / kRecordSize, written[0].second - written[0].first + 100 + kRuns + 1);
    struct stat after{};
    ASSERT_EQ(::stat(folder.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// A line of the board that keeps the log open, as a board whose lines open it once per
// session does: it appends a call and flushes it to the disk every 2 ms until it is told
// to stop. While it has the log open no write lease is granted.
class LineHoldingTheLog {
 public:
  LineHoldingTheLog(const std::string& path, std::string countPath, std::uint32_t firstSerial)
      : countPath_(std::move(countPath)), stopPath_(countPath_ + ".stop"), first_(firstSerial) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const Date today = SystemToday();
      int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND);
      if (descriptor < 0) ::_exit(1);
      for (std::uint32_t serial = firstSerial; serial - firstSerial < AppendingLine::kCallsPerLine; ++serial) {
        if (::access(stopPath_.c_str(), F_OK) == 0) break;
        std::string record = testing::SerialRecord(serial, today);
        if (::write(descriptor, record.data(), record.size()) != static_cast<ssize_t>(record.size())) ::_exit(2);
        if (::fsync(descriptor) != 0) ::_exit(3);
        std::string progress = std::to_string(serial + 1);
        int count = ::open(countPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (count < 0 || ::write(count, progress.data(), progress.size()) != static_cast<ssize_t>(progress.size())) ::_exit(4);
        ::close(count);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      while (::access(stopPath_.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::_exit(0);
    }
  }
  // Waits until the line has the log open and has logged its first call.
  void WaitUntilItLogs() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::access(countPath_.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(::access(countPath_.c_str(), F_OK), 0) << "the line never logged a call";
  }
  // Stops the line; the serials it wrote, from first to last.
  std::pair<std::uint32_t, std::uint32_t> Stop() {
    testing::WriteFile(stopPath_, "");
    EXPECT_EQ(Wait(pid_), 0) << "the line could not append";
    return {first_, static_cast<std::uint32_t>(std::stoul(testing::ReadFile(countPath_)))};
  }

 private:
  std::string countPath_;
  std::string stopPath_;
  std::uint32_t first_ = 0;
  pid_t pid_ = -1;
};

// Runs that rewrite the log in its own file while a line holds it open and appends: no
// write lease is had, so no run cuts the log. Each leaves it as it is and says so; a
// rewrite that an earlier run left half done is left to the next run (error 5). Once
// the line has let go, a run prunes. No call is lost or doubled at any time.
void RunWithoutALeaseWhileALineHoldsTheLogOpen(bool recovery) {
  struct Case {
    std::string Name;
    const std::string* Binary;
    bool Recovery;  // a rewrite that an earlier run left half done
  };
  const std::string what = recovery ? ", the finish of an earlier rewrite" : "";
  const Case cases[] = {{"korven" + what, &kKorven, recovery}, {"korven-dos" + what, &kKorvenDos, recovery}};
  // Each run waits 2 s for the lease.
  constexpr int kRuns = 2;
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    const std::string initial = testing::BoardLog(100, 40, SystemToday(), 1);
    dir.Write(kLogFile, initial);
    // A second name: the log is rewritten in its own file.
    ASSERT_EQ(::link(dir.Path(kLogFile).c_str(), dir.Path("CALLERS.LNK").c_str()), 0);
    if (c.Recovery) {
      testing::RunOptions failing;
      failing.Today = SystemToday();
      failing.Prepare = [](FaultInjector& faults) { faults.InjectFailure(Operation::Truncate, 1, EIO); };
      ASSERT_NE(testing::RunIn(dir, failing).ExitCode, 0) << c.Name;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> written{{1, 101}};
    LineHoldingTheLog line(dir.Path(kLogFile), dir.Path("line.count"), 100000);
    line.WaitUntilItLogs();
    for (int run = 0; run < kRuns; ++run) {
      testing::RunResult result = testing::RunBinary(*c.Binary, dir.Path());
      const std::string where = c.Name + ", run " + std::to_string(run);
      const std::string name = c.Binary == &kKorven ? "korven" : "korven-dos";
      EXPECT_EQ(result.ExitCode, c.Recovery ? 5 : 0) << where << ": " << result.ErrorOutput;
      const std::string line0 = c.Recovery ? name + ": error 5: lease \"" : name + ": lease \"";
      EXPECT_EQ(result.ErrorOutput.rfind(line0, 0), 0u) << where << ": " << result.ErrorOutput;
      EXPECT_NE(result.ErrorOutput.find("no write lease"), std::string::npos) << where << ": " << result.ErrorOutput;
      EXPECT_EQ(std::count(result.ErrorOutput.begin(), result.ErrorOutput.end(), '\n'), 1) << where;
    }
    written.push_back(line.Stop());
    const std::vector<std::string> names = dir.Names();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsJournalName(n); }),
              c.Recovery ? 1 : 0)
        << c.Name;
    if (!c.Recovery) ExpectEveryCallOnce(dir.Read(kLogFile), written, c.Name + ", the line holding the log");
    // The line has let go: the next run has its lease and prunes.
    EXPECT_EQ(Wait(StartKorven(*c.Binary, dir.Path())), 0) << c.Name;
    const std::string pruned = dir.Read(kLogFile);
    ExpectEveryCallOnce(pruned, {{41, 101}, written[1]}, c.Name + ", pruned after");
    EXPECT_LT(pruned.size(), initial.size() + (written[1].second - written[1].first) * kRecordSize) << c.Name;
    for (const std::string& n : dir.Names()) EXPECT_FALSE(IsJournalName(n)) << c.Name << ": " << n;
  }
}

TEST(BoardTest, RunsWithoutALeaseWhileALineHoldsTheLogOpenLoseNoCall) { RunWithoutALeaseWhileALineHoldsTheLogOpen(false); }

TEST(BoardTest, FinishesWithoutALeaseWhileALineHoldsTheLogOpenLoseNoCall) { RunWithoutALeaseWhileALineHoldsTheLogOpen(true); }

TEST(BoardTest, DosBuildReplacesALogOnASeventyFiveCharacterPath) {
  const std::string path = SeventyFiveCharacterPath();
  TempDir dir;
  ::mkdir(dir.Path("board").c_str(), 0755);
  ::mkdir(dir.Path(std::string(DirectoryOf(path))).c_str(), 0755);
  dir.Write("KORVEN.CFG", "CALLER " + path + "\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 1\r\n");
  const std::string log = testing::BoardLog(100, 40, SystemToday());
  dir.Write(path, log);
  struct stat before{};
  ASSERT_EQ(::stat(dir.Path(path).c_str(), &before), 0);
  ASSERT_EQ(Wait(StartKorven(kKorvenDos, dir.Path())), 0);
  struct stat after{};
  ASSERT_EQ(::stat(dir.Path(path).c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the log was rewritten in place";
  EXPECT_TRUE(SameBytes(dir.Read(path), log.substr(39 * kRecordSize)));
}

TEST(BoardTest, ARunByAnotherMemberOfTheBoardsGroupLeavesTheLogTheBoards) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run as the board's user and as another member of its group";
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  dir.Write(kLogFile, testing::BoardLog(100, 40, SystemToday()));
  ::chmod(dir.Path("KORVEN.CFG").c_str(), 0666);
  const std::string log = dir.Path(kLogFile);
  ASSERT_EQ(::chown(log.c_str(), kBoardUser, kBoardGroup), 0);
  ::chmod(log.c_str(), 0660);
  struct stat before{};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);

  EXPECT_EQ(Wait(StartKorven(kKorven, dir.Path(), Identity{kMember, kMember, {static_cast<gid_t>(kBoardGroup)}})), 0);
  struct stat after{};
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, kBoardUser);
  EXPECT_EQ(after.st_gid, kBoardGroup);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // A member is granted no write lease on the board's log: it stays as it is (a line on
  // standard error says so), and the board's own user prunes it.
  EXPECT_EQ(after.st_size, 100 * 128);
  // (The screens the member's run made are his, which the board's user may not write.)
  for (std::string_view screen : {testing::kLoadFile, testing::kLastFile}) ::unlink(dir.Path(screen).c_str());
  EXPECT_EQ(Wait(StartKorven(kKorven, dir.Path(), Identity{kBoardUser, kBoardGroup, {}})), 0);
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, 61 * 128);
  // The board's own user can still log a call.
  pid_t board = ::fork();
  if (board == 0) {
    if (::setgid(kBoardGroup) != 0 || ::setuid(kBoardUser) != 0) ::_exit(126);
    ::_exit(::open(log.c_str(), O_WRONLY | O_APPEND) >= 0 ? 0 : 1);
  }
  EXPECT_EQ(Wait(board), 0);
}

TEST(BoardTest, AFolderThatCannotBeReadDoesNotFailTheRun) {
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  ::mkdir(dir.Path("logs").c_str(), 0755);
  dir.Write("KORVEN.CFG", "CALLER logs/CALLERS.BBS\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 1\r\n");
  const std::string log = testing::BoardLog(100, 40, SystemToday());
  dir.Write("logs/CALLERS.BBS", log);
  ::chmod(dir.Path("KORVEN.CFG").c_str(), 0666);
  std::optional<Identity> as;
  if (IsRoot()) {
    for (const std::string& path : {dir.Path(), dir.Path("logs"), dir.Path("logs/CALLERS.BBS")}) {
      ASSERT_EQ(::chown(path.c_str(), kBoardUser, kBoardGroup), 0) << path;
    }
    as = Identity{kBoardUser, kBoardGroup, {}};
  }
  ::chmod(dir.Path("logs").c_str(), 0300);
  int exitCode = Wait(StartKorven(kKorven, dir.Path(), as));
  ::chmod(dir.Path("logs").c_str(), 0755);
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(SameBytes(dir.Read("logs/CALLERS.BBS"), log.substr(39 * kRecordSize)));
}

// KORVEN ended by a signal at random moments of its rewrite of a full log: the old or
// the new log stays, and no new-log file is left behind.
TEST(BoardTest, RunsEndedBySignalsLeaveTheOldOrTheNewLogAndNoFileBehind) {
  const std::string log = testing::BoardLog(8001, 1000, SystemToday());
  for (const std::string* binary : {&kKorven, &kKorvenDos}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    dir.Write(kLogFile, log);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(StartKorven(*binary, dir.Path())), 0);
    auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const std::string pruned = dir.Read(kLogFile);
    ASSERT_LT(pruned.size(), log.size());

    std::mt19937 random(20261222);
    std::uniform_int_distribution<long> delay(0, std::max<long>(runTime.count(), 1000));
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int oldSeen = 0, newSeen = 0;
    for (int round = 0; round < 90; ++round) {
      dir.Write(kLogFile, log);
      pid_t child = StartKorven(*binary, dir.Path());
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ::kill(child, signals[round % 3]);
      Wait(child);
      std::string now = dir.Read(kLogFile);
      ASSERT_TRUE(now == log || now == pruned) << *binary << ", round " << round << ": " << now.size() << " bytes";
      (now == log ? oldSeen : newSeen)++;
      for (const std::string& name : dir.Names()) ASSERT_FALSE(IsTemporaryName(name)) << *binary << ", round " << round;
    }
    std::printf("[ signals ] %s: 90 signals over %ld us: %d old logs, %d new logs, none torn, no file left\n",
                binary->c_str(), static_cast<long>(runTime.count()), oldSeen, newSeen);
  }
}

// The same on a board whose two lines write a log each and append to it all along: each
// run is ended at a random moment of its work on both logs; each log then holds its old
// calls whole or pruned, no call twice, and no new-log file stays. The run after it
// finishes what the ended one left, and in the end every call of each line is in its
// log once.
TEST(BoardTest, RunsEndedBySignalsOnTwoLinesLogsLoseNoCall) {
  const std::vector<std::string> names{"callers01.bbs", "callers02.bbs"};
  for (const std::string* binary : {&kKorven, &kKorvenDos}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", "BOXNAME Test Box\r\nCALLER callers*\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 2\r\n");
    std::vector<std::string> logs;
    for (std::size_t i = 0; i < names.size(); ++i) {
      logs.push_back(dir.Path(names[i]));
      testing::WriteFile(logs[i], testing::BoardLog(3000, 0, SystemToday(), 1 + 10000 * static_cast<std::uint32_t>(i)));
    }
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(StartKorven(*binary, dir.Path())), 0);
    auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::vector<std::optional<AppendingLine>> line(names.size());
    std::vector<AppendingLine*> lines;
    for (std::size_t i = 0; i < names.size(); ++i) {
      lines.push_back(&line[i].emplace(logs[i], dir.Path("line" + std::to_string(i) + ".count"),
                                       100000 + 300000 * static_cast<std::uint32_t>(i), false));
    }
    std::mt19937 random(20270102);
    // The old calls make the runs of the rounds longer than the first one.
    std::uniform_int_distribution<long> delay(0, std::max<long>(2 * runTime.count(), 2000));
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int oldSeen = 0, newSeen = 0;
    constexpr int kRounds = 40;
    constexpr std::uint32_t kOldCalls = 30;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::uint32_t> firstOld;
      for (std::size_t i = 0; i < logs.size(); ++i) {
        firstOld.push_back(1000000 + 4000000 * static_cast<std::uint32_t>(i) + 100 * static_cast<std::uint32_t>(round));
        PutOldCallsInFront(logs[i], firstOld[i], lines);
      }
      pid_t child = StartKorven(*binary, dir.Path());
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ::kill(child, signals[round % 3]);
      Wait(child);
      const std::string where = *binary + ", round " + std::to_string(round);
      for (std::size_t i = 0; i < logs.size(); ++i) {
        const std::string now = testing::ReadFile(logs[i]);
        ASSERT_EQ(now.size() % kRecordSize, 0u) << where;
        std::map<std::uint32_t, int> seen;
        std::uint32_t old = 0;
        for (std::uint32_t serial : testing::SerialsOf(now)) {
          ASSERT_EQ(++seen[serial], 1) << where << ", " << names[i] << ": call " << serial << " twice";
          old += serial >= firstOld[i] && serial < firstOld[i] + kOldCalls ? 1u : 0u;
        }
        // The old log, or the pruned one (which may keep the last old call it stopped at).
        ASSERT_TRUE(old == kOldCalls || old <= 1) << where << ", " << names[i] << ": " << old << " old calls";
        (old == kOldCalls ? oldSeen : newSeen)++;
      }
      for (const std::string& name : dir.Names()) ASSERT_FALSE(IsTemporaryName(name)) << where << ": " << name;
      // The next run finishes what this one left and prunes both logs: then every call
      // the lines have written is in their logs (no line can still hold an old file:
      // the run waited for each to let go).
      ASSERT_EQ(Wait(StartKorven(*binary, dir.Path())), 0) << where;
      for (AppendingLine* appending : lines) appending->Pause();
      for (std::size_t i = 0; i < logs.size(); ++i) {
        if (std::optional<std::pair<std::uint32_t, std::uint32_t>> sofar = lines[i]->WrittenSoFar()) {
          ExpectEveryCallOnce(testing::ReadFile(logs[i]), {*sofar}, where + ", " + names[i], false);
        }
      }
      for (AppendingLine* appending : lines) appending->Resume();
      if (::testing::Test::HasFailure()) return;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> written;
    for (AppendingLine* appending : lines) written.push_back(appending->Stop());
    ASSERT_EQ(Wait(StartKorven(*binary, dir.Path())), 0);
    for (std::size_t i = 0; i < logs.size(); ++i) {
      ExpectEveryCallOnce(testing::ReadFile(logs[i]), {written[i]}, *binary + ", " + names[i] + " after the signals");
    }
    for (const std::string& name : dir.Names()) {
      EXPECT_FALSE(IsTemporaryName(name) || IsKeeperName(name) || IsJournalName(name)) << *binary << ": " << name << " was left";
    }
    std::printf("[ signals ] %s, two lines' logs: %d signals: %d old logs, %d new logs, none torn, no call lost\n",
                binary->c_str(), kRounds, oldSeen, newSeen);
  }
}

}  // namespace
}  // namespace korven
