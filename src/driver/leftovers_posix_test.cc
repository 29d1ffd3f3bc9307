// SPDX-License-Identifier: MIT
// What earlier runs leave beside the log (a journal, the old log's second name, a new
// log) in a board folder that a group shares, planted by a hostile member of that group
// or by a user outside it, with the sysop's runs by root and the board user's own: real
// processes, real users, both builds. A planted file is never read into the log and never
// stops a run; what the log's own writers left is taken without losing a call the log
// holds.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <grp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "callerlog/caller_record.h"
#include "callerlog/in_place.h"
#include "callerlog/log_files.h"
#include "platform/platform.h"
#include "board_users.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::kLogFile;
using testing::RunResult;
using testing::TempDir;

using testing::AsUser;
using testing::Build;
using testing::kBoard;
using testing::kBuilds;
using testing::kGroup;
using testing::kKorven;
using testing::kKorvenDos;
using testing::kMember;
using testing::kOutsider;

constexpr std::string_view kLog = "CALLERS.BBS";
constexpr std::string_view kJournal = "KRV00001.JNL";




// An access control list entry: tag (user 2, group 8), id and permissions (rwx bits).
struct AclEntry {
  std::uint16_t Tag;
  std::uint32_t Id;
  std::uint16_t Permissions;
};

// Gives a file or folder an access list: the owner's, group's and others' entries from
// its mode, the named entries given, and a mask of rw(x). False where the file system has
// no lists.
bool SetAccessList(const std::string& path, const std::vector<AclEntry>& named, std::uint16_t mask) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return false;
  std::vector<AclEntry> entries{{0x01, 0xffffffffu, static_cast<std::uint16_t>(info.st_mode >> 6 & 7)}};
  for (const AclEntry& entry : named) {
    if (entry.Tag == 0x02) entries.push_back(entry);
  }
  // The owning group's own bits: where the mode's group bits are the mask after this.
  entries.push_back({0x04, 0xffffffffu, static_cast<std::uint16_t>(info.st_mode >> 3 & 7)});
  for (const AclEntry& entry : named) {
    if (entry.Tag == 0x08) entries.push_back(entry);
  }
  entries.push_back({0x10, 0xffffffffu, mask});
  entries.push_back({0x20, 0xffffffffu, static_cast<std::uint16_t>(info.st_mode & 7)});
  std::string bytes;
  auto put = [&bytes](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(2, 4);
  for (const AclEntry& entry : entries) {
    put(entry.Tag, 2);
    put(entry.Permissions, 2);
    put(entry.Id, 4);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The board's folder, setgid and sticky (3775, the board's user and group), with the
// sysop's KORVEN.CFG and the board's caller log (0664), old enough to be pruned.
class LeftoversTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the board's user, a member and an outsider";
    ::chmod(top.Path().c_str(), 0755);
    board = top.Path("bbs");
    ASSERT_EQ(::mkdir(board.c_str(), 0775), 0);
    ASSERT_EQ(::chown(board.c_str(), kBoard, kGroup), 0);
    ASSERT_EQ(::chmod(board.c_str(), 03775), 0);
    testing::WriteFile(In("KORVEN.CFG"), testing::StandardConfig());
    log = testing::BoardLog(60, 20, testing::SystemToday());
    pruned = log.substr(19 * kRecordSize);  // the prune keeps the last old call
    Reset();
  }
  void Reset() const {
    ::unlink(In(kLog).c_str());
    testing::WriteFile(In(kLog), log);
    ASSERT_EQ(::chown(In(kLog).c_str(), kBoard, kGroup), 0);
    ASSERT_EQ(::chmod(In(kLog).c_str(), 0664), 0);
  }

  std::string In(std::string_view name) const { return board + "/" + std::string(name); }
  // A run still going after the alarm is ended by SIGALRM.
  RunResult Run(const Build& build, bool asRoot, unsigned alarm = 20) const {
    testing::BinaryOptions options;
    if (!asRoot) options.AsUser = kBoard;
    options.AlarmSeconds = alarm;
    return testing::RunBinary(*build.Binary, board, options);
  }
  // Writes a file as the user would, with the board's group when member.
  bool PlantAs(unsigned user, bool member, std::string_view name, const std::string& bytes, mode_t mode) const {
    const std::string path = In(name);
    return AsUser(user, member, [&] {
             int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
             if (descriptor < 0) return 1;
             bool written = ::write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
             return ::fchmod(descriptor, mode) == 0 && ::close(descriptor) == 0 && written ? 0 : 1;
           }) == 0;
  }

  TempDir top;
  std::string board;
  std::string log;
  std::string pruned;
};

// The journal that would write a forged call and zeros over the whole log.
std::string Eraser(std::size_t logSize) {
  std::string calls = testing::SerialRecord(666, testing::SystemToday());
  calls.resize(logSize, '\0');
  return testing::JournalBytes(calls, 0);
}

// A journal that the log's writers did not write: each is left where it is, named once
// on the standard error, and the run goes on to prune the log as if it were not there.
// Before, the forged ones were written over the log (a call forged, the others zeros,
// then error 100 on every run), and the empty one ended every run with error 5.
TEST_F(LeftoversTest, AJournalThatTheLogsWritersDidNotWriteIsLeftAloneAndStopsNoRun) {
  struct Plant {
    const char* Name;
    std::function<bool()> Make;
  };
  const std::string eraser = Eraser(log.size());
  const Plant plants[] = {
      // The sysop took the log's write away from this member by an entry of its list.
      {"a member whom the log's list lets only read",
       [&] {
         if (!SetAccessList(In(kLog), {{0x02, kMember, 4}}, 6)) return false;
         return PlantAs(kMember, true, kJournal, eraser, 0660);
       }},
      // The folder's list lets a user outside the group make files; the setgid folder
      // gives them the board's group.
      {"an outsider whom the folder's list lets write there",
       [&] {
         if (!SetAccessList(board, {{0x02, kOutsider, 7}}, 7)) return false;
         return PlantAs(kOutsider, false, kJournal, eraser, 0660);
       }},
      {"a member's touch", [&] { return PlantAs(kMember, true, kJournal, "", 0600); }},
  };
  for (const Plant& plant : plants) {
    for (const Build& build : kBuilds) {
      for (bool asRoot : {true, false}) {
        Reset();
        ::removexattr(board.c_str(), "system.posix_acl_access");
        ::unlink(In(kJournal).c_str());
        if (!plant.Make()) GTEST_SKIP() << "the temporary folder's file system takes no access control lists";
        const std::string planted = testing::ReadFile(In(kJournal));
        const std::string where = std::string(plant.Name) + ", " + build.Name + (asRoot ? ", root" : ", the board's user");
        for (int run = 0; run < 2; ++run) {
          RunResult result = Run(build, asRoot);
          EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
          EXPECT_EQ(result.Output, testing::kGermanBanner) << where;
          EXPECT_EQ(Lines(result.ErrorOutput), 1u) << where << ": " << result.ErrorOutput;
          EXPECT_EQ(result.ErrorOutput.rfind(std::string(build.Name) + ": open \"", 0), 0u) << where << ": " << result.ErrorOutput;
          EXPECT_NE(result.ErrorOutput.find(std::string(kJournal)), std::string::npos) << where << ": " << result.ErrorOutput;
          EXPECT_TRUE(testing::SameBytes(testing::ReadFile(In(kLog)), pruned)) << where << ", run " << run;
          EXPECT_EQ(testing::ReadFile(In(kJournal)), planted) << where;
        }
      }
    }
  }
}

// The log's own writers' journal is trusted, and finished by a merge: every call the log
// holds stays, once, in order, whatever the journal says. Its group may write it as it
// may write the log; a member the log's list lets only read is named in its list too, as
// a run's own journal copies the log's list. Before, the journal's zeros went over the
// whole log: error 100 on every run after.
TEST_F(LeftoversTest, TheLogsWritersJournalIsMergedAndNoCallOfTheLogIsWrittenOver) {
  const std::string zeros = testing::JournalBytes(std::string(log.size(), '\0'), 0);
  for (bool withList : {false, true}) {
    for (const Build& build : kBuilds) {
      Reset();
      ::unlink(In(kJournal).c_str());
      if (withList && !SetAccessList(In(kLog), {{0x02, kMember, 4}}, 6)) GTEST_SKIP() << "no access control lists here";
      ASSERT_TRUE(PlantAs(kBoard, true, kJournal, zeros, 0664));
      if (withList) {
        ASSERT_TRUE(SetAccessList(In(kJournal), {{0x02, kMember, 4}}, 6));
      }
      const std::string where = std::string(build.Name) + (withList ? ", with a list" : "");
      RunResult result = Run(build, true);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput, "") << where;
      EXPECT_TRUE(testing::SameBytes(testing::ReadFile(In(kLog)), pruned)) << where;
      EXPECT_NE(::access(In(kJournal).c_str(), F_OK), 0) << where << ": the journal stayed";
    }
  }
}

// The board's own journal that its run cannot read: named once, left for the sysop, and
// the run goes on. Before, every run ended with error 5 until the sysop found it.
TEST_F(LeftoversTest, AJournalThatCannotBeReadIsNamedAndTheRunGoesOn) {
  for (const Build& build : kBuilds) {
    Reset();
    ::unlink(In(kJournal).c_str());
    ASSERT_TRUE(PlantAs(kBoard, true, kJournal, Eraser(log.size()), 0200));
    RunResult result = Run(build, false);
    EXPECT_EQ(result.ExitCode, 0) << build.Name << ": " << result.ErrorOutput;
    EXPECT_EQ(Lines(result.ErrorOutput), 1u) << build.Name << ": " << result.ErrorOutput;
    EXPECT_NE(result.ErrorOutput.find("Permission denied"), std::string::npos) << build.Name << ": " << result.ErrorOutput;
    EXPECT_TRUE(testing::SameBytes(testing::ReadFile(In(kLog)), pruned)) << build.Name;
    EXPECT_EQ(::access(In(kJournal).c_str(), F_OK), 0) << build.Name;
  }
}

// A pipe in the log's place is refused for what it is. Before, the line gave what an
// earlier call left in errno: "No such file or directory" (korven), "Inappropriate ioctl
// for device" (korven-dos).
TEST_F(LeftoversTest, APipeAsTheLogIsRefusedAsNoRegularFile) {
  for (const Build& build : kBuilds) {
    for (bool asRoot : {true, false}) {
      ::unlink(In(kLog).c_str());
      ASSERT_EQ(::mkfifo(In(kLog).c_str(), 0664), 0);
      ASSERT_EQ(::chown(In(kLog).c_str(), kBoard, kGroup), 0);
      RunResult result = Run(build, asRoot);
      const std::string where = std::string(build.Name) + (asRoot ? ", root" : ", the board's user");
      EXPECT_EQ(result.ExitCode, 0) << where;
      EXPECT_EQ(result.ErrorOutput, std::string(build.Name) + ": open \"" + std::string(kLog) + "\": is not a regular file\n") << where;
    }
    ::unlink(In(kLog).c_str());
    Reset();
  }
}

// The same swap by a member in a real process, over and over, while root's runs and the
// board user's go: the journal and a pipe he holds open trade places (one atomic rename)
// the whole time. No run waits on the pipe; each names the journal once and goes on.
// Before, runs hung for good now and then, holding the lock.
TEST_F(LeftoversTest, AMemberSwappingAPipeForHisJournalHoldsNoRunUp) {
  for (const Build& build : kBuilds) {
    Reset();
    ::unlink(In(kJournal).c_str());
    ::unlink(In("SWAP.PIP").c_str());
    ASSERT_TRUE(PlantAs(kMember, true, kJournal, testing::JournalBytes(log.substr(0, 20 * kRecordSize), 0), 0664));
    const std::string journal = In(kJournal), pipe = In("SWAP.PIP");
    pid_t swapper = ::fork();
    if (swapper == 0) {
      const gid_t groups[] = {static_cast<gid_t>(kGroup)};
      if (::setgroups(1, groups) != 0 || ::setgid(kMember) != 0 || ::setuid(kMember) != 0) ::_exit(126);
      // Anyone may open it: the board's user and root too.
      if (::mkfifo(pipe.c_str(), 0600) != 0 || ::chmod(pipe.c_str(), 0666) != 0) ::_exit(125);
      int held = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
      if (held < 0) ::_exit(124);
      for (;;) ::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
    }
    std::size_t hung = 0;
    for (int run = 0; run < 30; ++run) {
      RunResult result = Run(build, run % 2 == 0, 3);
      if (result.ExitCode == 128 + SIGALRM) ++hung;
      EXPECT_EQ(result.ExitCode, 0) << build.Name << ", run " << run << ": " << result.ErrorOutput;
      EXPECT_EQ(Lines(result.ErrorOutput), 1u) << build.Name << ", run " << run << ": " << result.ErrorOutput;
      EXPECT_NE(result.ErrorOutput.find(std::string(kJournal)), std::string::npos) << build.Name << ": " << result.ErrorOutput;
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_EQ(hung, 0u) << build.Name;
    ::unlink(pipe.c_str());
    ::unlink(journal.c_str());
  }
}

// A journal swapped for a pipe that its planter holds open, between the run's look at the
// journal and its open: exact, at that operation. The run neither waits on the pipe nor
// reads it; it names it and goes on. Before, the run blocked for good, holding the lock.
TEST(LeftoverRaceTest, AJournalSwappedForAPipeAfterTheLookHoldsNoRunUp) {
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    const std::string log = testing::BoardLog(60, 20, testing::kToday);
    dir.Write(kLogFile, log);
    dir.Write(kJournal, testing::JournalBytes(log.substr(0, 20 * kRecordSize), 0));
    // In a child, so that a run that waits for good is found out and ended.
    pid_t child = ::fork();
    if (child == 0) {
      bool looked = false, swapped = false;
      int pipeHeld = -1;
      testing::RunOptions options;
      options.Profile = profile;
      options.Watch = [&](Operation operation, std::string_view name) {
        if (operation == Operation::Status && name == kJournal) looked = true;
        if (operation == Operation::Open && looked && !swapped) {
          swapped = true;
          ::unlink(dir.Path(kJournal).c_str());
          ::mkfifo(dir.Path(kJournal).c_str(), 0600);
          pipeHeld = ::open(dir.Path(kJournal).c_str(), O_RDWR | O_NONBLOCK);
        }
      };
      RunResult result = testing::RunIn(dir, options);
      const bool named = result.ErrorOutput.find(std::string(kJournal)) != std::string::npos &&
                         result.ErrorOutput.find("is not a regular file") != std::string::npos;
      ::_exit(!swapped ? 3 : result.ExitCode != 0 ? 4 : !named ? 5 : pipeHeld < 0 ? 6 : 0);
    }
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 200 && !ended; ++waited) {
      ended = ::waitpid(child, &status, WNOHANG) == child;
      if (!ended) ::usleep(50000);
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << profile.Name << ": the run waited on the pipe for good";
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << profile.Name << ": " << status;
    }
    EXPECT_EQ(dir.Read(kLogFile).size(), 41 * kRecordSize) << profile.Name;
  }
}

// A run's own journal of a log with an access list carries that list: a member the log's
// list lets only read may not write the journal either, and the next run takes it.
// (Without the list, the journal's group would let that member write it, and the next
// run would leave it: the log with records twice.)
TEST(LeftoverListTest, TheRunsOwnJournalCarriesTheLogsListAndTheNextRunFinishesIt) {
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig());
  const std::string log = testing::BoardLog(60, 20, testing::kToday);
  dir.Write(kLogFile, log);
  ::chmod(dir.Path(kLogFile).c_str(), 0664);
  if (!SetAccessList(dir.Path(kLogFile), {{0x02, kMember, 4}}, 6)) GTEST_SKIP() << "no access control lists here";
  // A second name keeps the log in its own file: the rewrite in place, with its journal.
  ASSERT_EQ(::link(dir.Path(kLogFile).c_str(), dir.Path("SECOND.BBS").c_str()), 0);
  testing::RunOptions failing;
  failing.Prepare = [](FaultInjector& faults) { faults.InjectFailure(Operation::Truncate, 1, EIO); };
  EXPECT_NE(testing::RunIn(dir, failing).ExitCode, 0);
  std::string journal;
  for (const std::string& name : dir.Names()) {
    if (IsJournalName(name)) journal = name;
  }
  ASSERT_FALSE(journal.empty());
  char logList[256], journalList[256];
  ssize_t logSize = ::getxattr(dir.Path(kLogFile).c_str(), "system.posix_acl_access", logList, sizeof logList);
  ssize_t journalSize = ::getxattr(dir.Path(journal).c_str(), "system.posix_acl_access", journalList, sizeof journalList);
  ASSERT_GT(logSize, 0);
  EXPECT_EQ(std::string(journalList, static_cast<std::size_t>(std::max<ssize_t>(journalSize, 0))),
            std::string(logList, static_cast<std::size_t>(logSize)));
  RunResult next = testing::RunIn(dir);
  EXPECT_EQ(next.ExitCode, 0) << next.ErrorOutput;
  EXPECT_EQ(next.ErrorOutput, "");
  EXPECT_TRUE(testing::SameBytes(dir.Read(kLogFile), log.substr(19 * kRecordSize)));
  EXPECT_FALSE(dir.Exists(journal));
}

// Who may write a leftover, against who may write the log: a file passes only when every
// user and group its permissions and list let write it may write the log too. The
// planted members and outsiders are in no user database here, so their groups cannot be
// told: they may write the log only through an entry of their own.
TEST(LeftoverTrustTest, AFilePassesOnlyWhenEveryoneWhoMayWriteItMayWriteTheLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files their owners";
  struct Side {
    unsigned Owner;
    mode_t Mode;
    std::vector<AclEntry> Named;  // with a list when not empty (or when Mask is set)
    std::uint16_t Mask = 0;
  };
  struct Case {
    const char* Name;
    Side Log, Left;
    bool Passes;
  };
  const Case cases[] = {
      {"the log's owner's file with the log's mode", {kBoard, 0644, {}, 0}, {kBoard, 0644, {}, 0}, true},
      {"root's file", {kBoard, 0664, {}, 0}, {0, 0664, {}, 0}, true},
      {"a member's, whose groups nobody can tell", {kBoard, 0664, {}, 0}, {kMember, 0600, {}, 0}, false},
      {"others may write it", {kBoard, 0664, {}, 0}, {kBoard, 0666, {}, 0}, false},
      {"the group may write it, not the log", {kBoard, 0644, {}, 0}, {kBoard, 0664, {}, 0}, false},
      {"the group may write both", {kBoard, 0664, {}, 0}, {kBoard, 0664, {}, 0}, true},
      {"a member the log's list denies may write it through the group",
       {kBoard, 0664, {{0x02, kMember, 4}}, 6}, {kBoard, 0664, {}, 0}, false},
      {"the log's list copied, that member denied in both",
       {kBoard, 0664, {{0x02, kMember, 4}}, 6}, {kBoard, 0664, {{0x02, kMember, 4}}, 6}, true},
      {"an outsider named in its list", {kBoard, 0664, {}, 0}, {kBoard, 0664, {{0x02, kOutsider, 6}}, 6}, false},
      {"an outsider named in its list, the mask lets only read", {kBoard, 0644, {}, 0}, {kBoard, 0644, {{0x02, kOutsider, 6}}, 4}, true},
      {"a named group of its list that the log does not name", {kBoard, 0644, {}, 0}, {kBoard, 0644, {{0x08, 61009, 6}}, 6}, false},
      {"a named group that may write both", {kBoard, 0644, {{0x08, 61009, 6}}, 6}, {kBoard, 0644, {{0x08, 61009, 6}}, 6}, true},
      {"a member the log's list lets write", {kBoard, 0644, {{0x02, kMember, 6}}, 6}, {kMember, 0600, {}, 0}, true},
      {"a member the log's list lets write, but its mask does not", {kBoard, 0644, {{0x02, kMember, 6}}, 4}, {kMember, 0600, {}, 0}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto make = [&](std::string_view name, const Side& side) {
      const std::string path = dir.Path(name);
      testing::WriteFile(path, "");
      if (::chown(path.c_str(), side.Owner, kGroup) != 0 || ::chmod(path.c_str(), side.Mode) != 0) return false;
      return side.Named.empty() && side.Mask == 0 ? true : SetAccessList(path, side.Named, side.Mask);
    };
    if (!make(kLogFile, c.Log) || !make(kJournal, c.Left)) GTEST_SKIP() << "no access control lists here";
    testing::PlatformOn platform(dir);
    std::optional<FileStatus> log = platform->LinkStatus(kLogFile);
    std::optional<FileStatus> left = platform->LinkStatus(kJournal);
    ASSERT_TRUE(log && left) << c.Name;
    File logFile = platform->OpenLookedAt(kLogFile, *log, Platform::LookedAtUse::Read);
    File leftFile = platform->OpenLookedAt(kJournal, *left, Platform::LookedAtUse::Read);
    ASSERT_TRUE(logFile.IsOpen() && leftFile.IsOpen()) << c.Name;
    std::string why;
    EXPECT_EQ(WrittenOnlyByWritersOf(*platform, leftFile, logFile, why), c.Passes) << c.Name << ": " << why;
    EXPECT_EQ(why.empty(), c.Passes) << c.Name << ": " << why;
  }
}

// The open after the look takes only what the look saw: the same regular file.
TEST(LeftoverTrustTest, TheOpenAfterTheLookTakesOnlyTheFileItSaw) {
  TempDir dir;
  dir.Write(kJournal, "x");
  testing::PlatformOn platform(dir);
  std::optional<FileStatus> look = platform->LinkStatus(kJournal);
  ASSERT_TRUE(look);
  struct Swap {
    const char* Name;
    std::function<void()> Make;
    int Error;
  };
  const std::string path = dir.Path(kJournal);
  const Swap swaps[] = {
      {"another file", [&] { testing::WriteFile(path + ".new", "y"); ::rename((path + ".new").c_str(), path.c_str()); }, EAGAIN},
      {"a pipe", [&] { ::unlink(path.c_str()); ::mkfifo(path.c_str(), 0600); }, EINVAL},
      {"a link to the file it was", [&] { ::unlink(path.c_str()); ASSERT_EQ(::symlink("/etc/passwd", path.c_str()), 0); }, ELOOP},
  };
  for (const Swap& swap : swaps) {
    swap.Make();
    errno = 0;
    File file = platform->OpenLookedAt(kJournal, *look, Platform::LookedAtUse::Read);
    EXPECT_FALSE(file.IsOpen()) << swap.Name;
    EXPECT_EQ(errno, swap.Error) << swap.Name;
    ::unlink(path.c_str());
  }
}

}  // namespace
}  // namespace korven
