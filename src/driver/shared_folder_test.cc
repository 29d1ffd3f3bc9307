// SPDX-License-Identifier: MIT
// KORVEN in a board folder that a group shares, tried as a hostile member of that group
// and as a user outside it would, with the sysop's runs by root: real processes, real
// users, both builds. Each plant is made the way its user could make it; what a run may
// then do is what that user could have done himself, and no more.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <grp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "callerlog/caller_record.h"
#include "callerlog/log_files.h"
#include "platform/platform.h"
#include "board_users.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::RunResult;
using testing::SameBytes;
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
constexpr std::string_view kList = "LASTCALL.BBS";
constexpr std::string_view kChart = "AUSLAST.BBS";
constexpr char kSecretLine[] = "root:secret:0:0::/root:/bin/sh\n";


struct stat StatusOf(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}


// A top folder anyone may pass through, holding the board's folder (2775, the board's
// user and group), a private folder of root's with a root-only file, and a board: the
// sysop's KORVEN.CFG (root's, 0644) and the board's caller log (0664), old enough to be
// pruned.
class SharedFolderTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the board's user, a member and an outsider";
    ::chmod(top.Path().c_str(), 0755);
    board = top.Path("bbs");
    secret = top.Path("secret");
    ASSERT_EQ(::mkdir(board.c_str(), 0775), 0);
    ASSERT_EQ(::chown(board.c_str(), kBoard, kGroup), 0);
    ASSERT_EQ(::chmod(board.c_str(), 02775), 0);
    ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
    testing::WriteFile(secret + "/passwd", kSecretLine);
    ::chmod((secret + "/passwd").c_str(), 0600);
    testing::WriteFile(In("KORVEN.CFG"), testing::StandardConfig());
    log = testing::BoardLog(60, 20, testing::SystemToday());
    testing::WriteFile(In(kLog), log);
    BoardOwns(kLog, 0664);
  }

  std::string In(std::string_view name) const { return board + "/" + std::string(name); }
  RunResult RunAsBoard(const Build& build) const {
    testing::BinaryOptions options;
    options.AsUser = kBoard;
    return testing::RunBinary(*build.Binary, board, options);
  }
  void BoardOwns(std::string_view name, mode_t mode) const {
    ASSERT_EQ(::chown(In(name).c_str(), kBoard, kGroup), 0);
    ASSERT_EQ(::chmod(In(name).c_str(), mode), 0);
  }
  // A symbolic link planted in the board's folder by a user.
  void PlantLink(std::string_view name, const std::string& target, unsigned user) const {
    ::unlink(In(name).c_str());
    ASSERT_EQ(::symlink(target.c_str(), In(name).c_str()), 0);
    ASSERT_EQ(::lchown(In(name).c_str(), user, kGroup), 0);
  }
  RunResult RunAsRoot(const Build& build) const { return testing::RunBinary(*build.Binary, board); }
  // The board's own user still logs a call.
  bool BoardMayLogACall() const {
    const std::string path = In(kLog);
    return AsUser(kBoard, true, [&path] { return ::open(path.c_str(), O_WRONLY | O_APPEND) >= 0 ? 0 : 1; }) == 0;
  }
  void ExpectSecretUntouched() const {
    EXPECT_EQ(testing::ReadFile(secret + "/passwd"), kSecretLine);
    EXPECT_EQ(testing::TempDirNames(secret), std::vector<std::string>{"passwd"});
    struct stat info = StatusOf(secret + "/passwd");
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
  }

  TempDir top;
  std::string board;
  std::string secret;
  std::string log;
};

TEST_F(SharedFolderTest, ARootRunWorksAsTheBoardsUserAndLeavesEverythingItMakesTheBoards) {
  for (const Build& build : kBuilds) {
    testing::WriteFile(In(kLog), log);
    ::umask(022);
    RunResult root = RunAsRoot(build);
    EXPECT_EQ(root.ExitCode, 0) << build.Name << ": " << root.ErrorOutput;
    EXPECT_EQ(root.ErrorOutput, "") << build.Name;
    EXPECT_TRUE(SameBytes(testing::ReadFile(In(kLog)), log.substr(19 * kRecordSize))) << build.Name;
    for (std::string_view name : {kLog, kList, kChart, std::string_view(kLockName)}) {
      struct stat info = StatusOf(In(name));
      EXPECT_EQ(info.st_uid, kBoard) << build.Name << ": " << name;
      EXPECT_EQ(info.st_gid, kGroup) << build.Name << ": " << name;
    }
    EXPECT_EQ(StatusOf(In(kLog)).st_mode & 07777, 0664u) << build.Name;
    // Nobody outside the board's group can hold the lock.
    EXPECT_EQ(StatusOf(In(kLockName)).st_mode & 07777, 0440u) << build.Name;
    const std::string lock = In(kLockName);
    EXPECT_NE(AsUser(kOutsider, false, [&lock] { return ::open(lock.c_str(), O_RDONLY) >= 0 ? 0 : 1; }), 0);
    EXPECT_EQ(AsUser(kMember, true, [&lock] { return ::open(lock.c_str(), O_RDONLY) >= 0 ? 0 : 1; }), 0);
    // And the board's user goes on after root's run.
    testing::WriteFile(In(kLog), log);
    BoardOwns(kLog, 0664);
    RunResult next = RunAsBoard(build);
    EXPECT_EQ(next.ExitCode, 0) << build.Name << ": " << next.ErrorOutput;
    EXPECT_EQ(next.Output, testing::kGermanBanner) << build.Name;
    EXPECT_EQ(testing::ReadFile(In(kLog)).size(), 41 * kRecordSize) << build.Name;
  }
}

// The JSON file for the web, written by a root run: it belongs to the board, new or
// replaced, as the screens do; a JSON path into a folder only root may write, or a link
// a member planted to a file of root's, gets one line on standard error and nothing of
// the file it names is touched, while the rest of the run is as without it.
TEST_F(SharedFolderTest, AJsonFileOfARootRunIsTheBoardsAndReachesNothingTheBoardMayNot) {
  const std::string www = In("www");
  ASSERT_EQ(::mkdir(www.c_str(), 02775), 0);
  ASSERT_EQ(::chown(www.c_str(), kBoard, kGroup), 0);
  for (const Build& build : kBuilds) {
    for (bool earlier : {false, true}) {
      ::unlink((www + "/board.json").c_str());
      if (earlier) {
        testing::WriteFile(www + "/board.json", "the last run's");
        ASSERT_EQ(::chown((www + "/board.json").c_str(), kBoard, kGroup), 0);
        ASSERT_EQ(::chmod((www + "/board.json").c_str(), 0644), 0);
      }
      testing::WriteFile(In(kLog), log);
      BoardOwns(kLog, 0664);
      testing::WriteFile(In("KORVEN.CFG"), testing::StandardConfig() + "JSON www/board.json\r\n");
      ::umask(022);
      RunResult root = RunAsRoot(build);
      EXPECT_EQ(root.ExitCode, 0) << build.Name << ": " << root.ErrorOutput;
      EXPECT_EQ(root.ErrorOutput, "") << build.Name;
      struct stat info = StatusOf(www + "/board.json");
      EXPECT_EQ(info.st_uid, kBoard) << build.Name;
      EXPECT_EQ(info.st_gid, kGroup) << build.Name;
      EXPECT_EQ(info.st_mode & 07777, 0644u) << build.Name;
      EXPECT_TRUE(testing::ReadFile(www + "/board.json").starts_with("{\"board\":\"Test Box\",")) << build.Name;
      EXPECT_EQ(testing::TempDirNames(www), std::vector<std::string>{"board.json"}) << build.Name;
    }
    struct Case {
      std::string what, path, line;
    };
    const Case cases[] = {
        {"a folder only root may write", secret + "/board.json",
         ": open \"" + secret + "/board.json\": "},
        {"a member's link to a file of root's", "planted.json", ": open \"planted.json\": is a symbolic link of another user (uid 61002)\n"},
    };
    for (const Case& c : cases) {
      testing::WriteFile(In(kLog), log);
      BoardOwns(kLog, 0664);
      ::unlink(In("planted.json").c_str());
      PlantLink("planted.json", secret + "/passwd", kMember);
      testing::WriteFile(In("KORVEN.CFG"), testing::StandardConfig());
      RunResult without = RunAsRoot(build);
      const std::string list = testing::ReadFile(In(kList)), pruned = testing::ReadFile(In(kLog));
      testing::WriteFile(In(kLog), log);
      BoardOwns(kLog, 0664);
      testing::WriteFile(In("KORVEN.CFG"), testing::StandardConfig() + "JSON " + c.path + "\r\n");
      RunResult root = RunAsRoot(build);
      EXPECT_EQ(root.ExitCode, without.ExitCode) << build.Name << ", " << c.what;
      EXPECT_EQ(root.Output, without.Output) << build.Name << ", " << c.what;
      EXPECT_TRUE(root.ErrorOutput.starts_with(std::string(build.Name) + c.line)) << build.Name << ", " << c.what << ": " << root.ErrorOutput;
      EXPECT_EQ(std::count(root.ErrorOutput.begin(), root.ErrorOutput.end(), '\n'), 1) << build.Name << ", " << c.what;
      EXPECT_TRUE(SameBytes(testing::ReadFile(In(kList)), list)) << build.Name << ", " << c.what;
      EXPECT_TRUE(SameBytes(testing::ReadFile(In(kLog)), pruned)) << build.Name << ", " << c.what;
      ExpectSecretUntouched();
    }
  }
}

// What a run left beside the log (a new log, the old log's second name) gives the next
// run calls to put in the log. Planted by a member who may not write the log, such
// files are left alone, each with a line on the standard error; the same files of the
// board's own user, with the log's own permissions, are taken.
TEST_F(SharedFolderTest, FilesARunLeftAreTakenOnlyFromTheLogsWriters) {
  const std::string forged = testing::SerialRecord(666, testing::SystemToday());
  for (const Build& build : kBuilds) {
    for (bool planted : {true, false}) {
      testing::WriteFile(In(kLog), log);
      BoardOwns(kLog, 0644);  // only the board's user writes the log
      for (const char* name : {"KRV00001.NEW", "KRV00002.OLD"}) {
        testing::WriteFile(In(name), log + forged);
        ASSERT_EQ(::chown(In(name).c_str(), planted ? kMember : kBoard, kGroup), 0);
        ::chmod(In(name).c_str(), planted ? 0664 : 0644);
      }
      RunResult root = RunAsRoot(build);
      const std::string where = std::string(build.Name) + (planted ? ", planted" : ", the board's");
      EXPECT_EQ(root.ExitCode, 0) << where << ": " << root.ErrorOutput;
      const std::string now = testing::ReadFile(In(kLog));
      EXPECT_EQ(now.find(forged) != std::string::npos, !planted) << where;
      // The board's are used up; the planted ones stay, unread, each named once.
      for (const char* name : {"KRV00001.NEW", "KRV00002.OLD"}) {
        EXPECT_EQ(::access(In(name).c_str(), F_OK) == 0, planted) << where << ": " << name;
        EXPECT_EQ(root.ErrorOutput.find(name) != std::string::npos, planted) << where << ": " << root.ErrorOutput;
        ::unlink(In(name).c_str());
      }
    }
  }
}

TEST_F(SharedFolderTest, AListLinkedToARootOnlyFileIsRefused) {
  for (const Build& build : kBuilds) {
    PlantLink(kList, secret + "/passwd", kMember);
    RunResult result = RunAsRoot(build);
    EXPECT_EQ(result.ExitCode, 0) << build.Name;
    EXPECT_NE(result.Output.find("Nicht moeglich die LastCallerDatei zu schreiben !"), std::string::npos) << build.Name;
    EXPECT_NE(result.ErrorOutput.find("is a symbolic link of another user (uid 61002)"), std::string::npos)
        << build.Name << ": " << result.ErrorOutput;
    ExpectSecretUntouched();
    EXPECT_EQ(testing::ReadFile(In(kLog)), log) << build.Name;
  }
}

TEST_F(SharedFolderTest, ALogLinkedIntoAPrivateFolderIsRefused) {
  const std::string privateLog = testing::BoardLog(60, 20, testing::SystemToday(), 5000);
  testing::WriteFile(secret + "/CALLERS.BBS", privateLog);
  for (const Build& build : kBuilds) {
    PlantLink(kLog, secret + "/CALLERS.BBS", kMember);
    testing::WriteFile(secret + "/KRV00001.TMP", "");
    RunResult result = RunAsRoot(build);
    EXPECT_EQ(result.ExitCode, 0) << build.Name;
    EXPECT_NE(result.Output.find("Fehler beim Oeffnen der CALLERS.BBS !"), std::string::npos) << build.Name;
    EXPECT_EQ(testing::ReadFile(secret + "/CALLERS.BBS"), privateLog) << build.Name;
    EXPECT_EQ(testing::TempDirNames(secret), (std::vector<std::string>{"CALLERS.BBS", "KRV00001.TMP", "passwd"}))
        << build.Name;
    // None of the private calls reach the list the board shows.
    std::string list = testing::ReadFile(In(kList));
    EXPECT_EQ(list.find("Caller 5059"), std::string::npos) << build.Name;
  }
}

TEST_F(SharedFolderTest, AConfigurationLinkedToARootOnlyFileShowsNothingOfIt) {
  for (const Build& build : kBuilds) {
    PlantLink("KORVEN.CFG", secret + "/passwd", kMember);
    RunResult result = RunAsRoot(build);
    EXPECT_EQ(result.ExitCode, 0) << build.Name;
    EXPECT_EQ(result.Output.find("root:secret"), std::string::npos) << build.Name;
    EXPECT_NE(result.Output.find("Fehler, kann die KORVEN.CFG nicht finden !"), std::string::npos) << build.Name;
    EXPECT_NE(result.ErrorOutput.find("Permission denied"), std::string::npos) << build.Name << ": " << result.ErrorOutput;
    ExpectSecretUntouched();
  }
}

TEST_F(SharedFolderTest, ALockFileThatIsNotKorvensIsNeverChangedAndNoRunGoesOnWithoutTheLock) {
  struct Plant {
    const char* Name;
    std::function<void(const SharedFolderTest&)> Make;
  };
  const Plant plants[] = {
      {"a hard link to the log",
       [](const SharedFolderTest& t) {
         const std::string from = t.In(kLog), to = t.In(kLockName);
         ASSERT_EQ(AsUser(kMember, true, [&] { return ::link(from.c_str(), to.c_str()) == 0 ? 0 : 1; }), 0);
       }},
      {"a file of mode 000 of a member",
       [](const SharedFolderTest& t) {
         const std::string to = t.In(kLockName);
         ASSERT_EQ(AsUser(kMember, true, [&] { return ::open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0) >= 0 ? 0 : 1; }), 0);
       }},
  };
  for (const Plant& plant : plants) {
    for (const Build& build : kBuilds) {
      ::unlink(In(kLockName).c_str());
      testing::WriteFile(In(kLog), log);
      BoardOwns(kLog, 0664);
      plant.Make(*this);
      const struct stat before = StatusOf(In(kLockName));
      for (bool asRoot : {true, false}) {
        RunResult result = asRoot ? RunAsRoot(build) : RunAsBoard(build);
        const std::string where = std::string(plant.Name) + ", " + build.Name + (asRoot ? ", root" : ", board's user");
        EXPECT_EQ(result.ExitCode, 5) << where << ": " << result.ErrorOutput;
        EXPECT_EQ(result.ErrorOutput.rfind(std::string(build.Name) + ": error 5: lock ", 0), 0u) << where << ": " << result.ErrorOutput;
        EXPECT_EQ(testing::ReadFile(In(kLog)), log) << where;
        const struct stat after = StatusOf(In(kLockName));
        EXPECT_EQ(after.st_mode, before.st_mode) << where;
        EXPECT_EQ(after.st_uid, before.st_uid) << where;
        EXPECT_EQ(StatusOf(In(kLog)).st_mode & 07777, 0664u) << where;
        EXPECT_TRUE(BoardMayLogACall()) << where;
      }
    }
  }
}

TEST_F(SharedFolderTest, TheModeTheSysopGaveTheLockFileStays) {
  for (mode_t mode : {mode_t{0440}, mode_t{0400}}) {
    testing::WriteFile(In(kLockName), "");
    BoardOwns(kLockName, mode);
    testing::WriteFile(In(kLog), log);
    BoardOwns(kLog, 0664);
    EXPECT_EQ(RunAsBoard(kBuilds[0]).ExitCode, 0);
    EXPECT_EQ(StatusOf(In(kLockName)).st_mode & 07777, mode);
  }
  // An earlier version's lock file, readable by all, is the board's own: only the
  // others lose their read permission.
  BoardOwns(kLockName, 0444);
  EXPECT_EQ(RunAsBoard(kBuilds[0]).ExitCode, 0);
  EXPECT_EQ(StatusOf(In(kLockName)).st_mode & 07777, 0440u);
}

TEST_F(SharedFolderTest, BothBuildsLockTheSameFileOnALongLogPath) {
  // A log of a short name on a path of 76 characters: the DOS build's 79 reach the log,
  // but not the lock file's name beside it.
  constexpr std::string_view kShortName = "C.BBS";
  std::string folder = board + "/";
  if (folder.size() + 2 + kShortName.size() > 76) GTEST_SKIP() << "the temporary folder's path is too long";
  std::string name = std::string(76 - folder.size() - kShortName.size() - 1, 'd');
  ASSERT_EQ(::mkdir((folder + name).c_str(), 02775), 0);
  ASSERT_EQ(::chown((folder + name).c_str(), kBoard, kGroup), 0);
  const std::string path = folder + name + "/" + std::string(kShortName);
  ASSERT_EQ(path.size(), 76u);
  testing::WriteFile(path, log);
  ASSERT_EQ(::chown(path.c_str(), kBoard, kGroup), 0);
  testing::WriteFile(In("KORVEN.CFG"), "CALLER " + path + "\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 2\r\n");
  // A lock held on the lock file beside the log holds both builds up.
  const std::string lockPath = folder + name + "/" + std::string(kLockName);
  int held = ::open(lockPath.c_str(), O_RDONLY | O_CREAT, 0440);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::fchown(held, kBoard, kGroup), 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const Build& build : kBuilds) {
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(board.c_str()) != 0) ::_exit(126);
      testing::ExecBinary(*build.Binary, {});
      ::_exit(127);
    }
    // Still waiting for the lock after a moment: it is the same lock.
    ::usleep(300000);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << build.Name << " did not wait for the lock";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::close(held);
  EXPECT_EQ(testing::ReadFile(path), log);
}

// A process of a user that holds an exclusive flock on a file or folder until it is
// ended; -1 when the user could not open or lock it.
pid_t HoldFlock(unsigned user, bool member, const std::string& path, int openFlags) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    const gid_t groups[] = {static_cast<gid_t>(kGroup)};
    if (::setgroups(member ? 1 : 0, groups) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
    int descriptor = ::open(path.c_str(), openFlags);
    const char answer = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 'n';
  const bool told = ::read(ready[0], &answer, 1) == 1;
  ::close(ready[0]);
  if (told && answer == 'y') return child;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

void EndHolder(pid_t holder) {
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

// A log folder the board's user may not write (the sysop's, 0755) takes no KORVEN.LCK.
// The runs then lock the log itself, with a lock that only a process which may write the
// log can take: an outsider who may read the folder (and the log) cannot write the log,
// and holds no lock that stops them (a lock of the folder, which anyone who may read it
// can take, did: each run waited 30 s and ended with error 5).
TEST_F(SharedFolderTest, AFolderThatRefusesTheLockFileIsLockedSoThatOnlyTheLogsWritersCanHoldIt) {
  ASSERT_EQ(::chown(board.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(board.c_str(), 0755), 0);
  // The screens exist already, the board's: written in place, as the folder takes no new file.
  for (std::string_view screen : {kList, kChart}) {
    testing::WriteFile(In(screen), "");
    BoardOwns(screen, 0664);
  }
  const std::string logPath = In(kLog);
  EXPECT_EQ(AsUser(kOutsider, false, [&] { return ::open(logPath.c_str(), O_WRONLY) < 0 && errno == EACCES ? 0 : 1; }), 0)
      << "the outsider may write the log";
  for (const Build& build : kBuilds) {
    for (bool asRoot : {false, true}) {
      const std::string where = std::string(build.Name) + (asRoot ? ", root" : ", board's user");
      testing::WriteFile(In(kLog), log);
      BoardOwns(kLog, 0664);
      const pid_t folderHolder = HoldFlock(kOutsider, false, board, O_RDONLY | O_DIRECTORY);
      ASSERT_GT(folderHolder, 0) << where;
      testing::BinaryOptions options;
      if (!asRoot) options.AsUser = kBoard;
      options.AlarmSeconds = 10;
      RunResult result = testing::RunBinary(*build.Binary, board, options);
      EndHolder(folderHolder);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      EXPECT_TRUE(result.ErrorOutput.empty()) << where << ": " << result.ErrorOutput;
      EXPECT_TRUE(SameBytes(testing::ReadFile(In(kLog)), log.substr(19 * kRecordSize))) << where;
      EXPECT_FALSE(std::filesystem::exists(In(kLockName))) << where;
      EXPECT_TRUE(BoardMayLogACall()) << where;
    }
  }
  ExpectSecretUntouched();
}

// Any program of a user who may read KORVEN.LCK can hold the lock, not only a KORVEN run:
// the line that ends a run held up past the wait names the lock file and says so.
TEST_F(SharedFolderTest, AMemberHoldingTheLockFileIsNamedSoInTheErrorLine) {
  testing::WriteFile(In(kLockName), "");
  BoardOwns(kLockName, 0440);
  const pid_t holder = HoldFlock(kMember, true, In(kLockName), O_RDONLY);
  ASSERT_GT(holder, 0);
  TempDir dir;
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    testing::RunOptions options;
    options.Profile = profile;
    options.Waits.Lock = std::chrono::milliseconds(50);
    testing::WriteFile(dir.Path("KORVEN.CFG"), "CALLER " + In(kLog) + "\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 2\r\n");
    RunResult result = testing::RunIn(dir, options);
    EXPECT_EQ(result.ExitCode, 5) << profile.Name;
    EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + ": error 5: lock \"" + In(kLockName) +
                                      "\": another process held the lock for 0 s: a KORVEN run, or any other program "
                                      "that has this file open\n");
    EXPECT_EQ(testing::ReadFile(In(kLog)), log) << profile.Name;
  }
  EndHolder(holder);
}

TEST_F(SharedFolderTest, ADisplayPipeThatIsNotReadDoesNotHoldTheLock) {
  const std::string fifo = In(kList);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), kBoard, kGroup), 0);
  // A reader that holds the pipe open and reads nothing; the pipe is full already.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  std::string block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  for (const Build& build : kBuilds) {
    testing::WriteFile(In(kLog), log);
    BoardOwns(kLog, 0664);
    auto started = std::chrono::steady_clock::now();
    RunResult result = RunAsRoot(build);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(10)) << build.Name;
    if (build.Binary == &kKorven) {
      EXPECT_EQ(result.ExitCode, 101) << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput.rfind("korven: error 101: write \"LASTCALL.BBS\": ", 0), 0u) << result.ErrorOutput;
    } else {
      // The DOS build passes the failure over and prunes the log.
      EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
      EXPECT_EQ(testing::ReadFile(In(kLog)).size(), 41 * kRecordSize);
    }
    EXPECT_TRUE(S_ISFIFO(StatusOf(fifo).st_mode)) << build.Name;
  }
  ::close(filler);
  ::close(reader);
}

TEST(ReaderGoneTest, AConsoleWhoseReaderWentAwayEndsWithAnErrorLine) {
  for (const std::string* binary : {&kKorven, &kKorvenDos}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    dir.Write(kLog, testing::BoardLog(60, 20, testing::SystemToday()));
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    ::close(pipe[0]);
    pid_t child = ::fork();
    if (child == 0) {
      ::dup2(pipe[1], 1);
      ::dup2(errors[1], 2);
      if (::chdir(dir.Path().c_str()) != 0) ::_exit(126);
      testing::ExecBinary(*binary, {});
      ::_exit(127);
    }
    ::close(pipe[1]);
    ::close(errors[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string said(512, '\0');
    ssize_t got = ::read(errors[0], said.data(), said.size());
    said.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    ::close(errors[0]);
    ASSERT_TRUE(WIFEXITED(status)) << *binary << " was ended by signal " << WTERMSIG(status);
    if (binary == &kKorven) {
      EXPECT_EQ(WEXITSTATUS(status), 101);
      EXPECT_EQ(said, "korven: error 101: console write \"standard output\": Broken pipe\n");
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    }
  }
}

// Root's folders as a sysop's root shell leaves them (root:bbs 2775) hold the board's
// screens; the log is not there yet, or a member removed it. Root's run finds its user in
// the screens: the one it makes is the board's, and the board's own runs go on.
TEST_F(SharedFolderTest, ARootRunWithoutALogYetMakesOnlyTheBoardsFiles) {
  ASSERT_EQ(::chown(board.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(board.c_str(), 02775), 0);
  const std::string_view screens[] = {kChart, kList};
  for (const Build& build : kBuilds) {
    for (std::string_view missing : screens) {
      const std::string where = std::string(build.Name) + ", " + std::string(missing) + " missing";
      ::unlink(In(kLog).c_str());
      ::unlink(In(kLockName).c_str());
      for (std::string_view screen : screens) {
        ::unlink(In(screen).c_str());
        if (screen == missing) continue;
        testing::WriteFile(In(screen), "the board's screen");
        BoardOwns(screen, 0664);
      }
      ::umask(022);
      RunResult root = RunAsRoot(build);
      EXPECT_EQ(root.ExitCode, 0) << where << ": " << root.ErrorOutput;
      EXPECT_NE(root.Output.find("Fehler beim Oeffnen der CALLERS.BBS !"), std::string::npos) << where;
      EXPECT_EQ(root.ErrorOutput, std::string(build.Name) + ": open \"CALLERS.BBS\": No such file or directory\n") << where;
      for (std::string_view screen : screens) {
        EXPECT_EQ(testing::ReadFile(In(screen)), screen == missing ? "" : "the board's screen") << where << ": " << screen;
        const struct stat info = StatusOf(In(screen));
        EXPECT_EQ(info.st_uid, kBoard) << where << ": " << screen;
        EXPECT_EQ(info.st_gid, kGroup) << where << ": " << screen;
      }
      EXPECT_EQ(testing::TempDirNames(board), (std::vector<std::string>{"AUSLAST.BBS", "KORVEN.CFG", "LASTCALL.BBS"}))
          << where;
      // The first call comes; the board's user writes both screens.
      testing::WriteFile(In(kLog), log);
      BoardOwns(kLog, 0664);
      RunResult next = RunAsBoard(build);
      EXPECT_EQ(next.ExitCode, 0) << where << ": " << next.ErrorOutput;
      EXPECT_EQ(next.ErrorOutput, "") << where;
      EXPECT_NE(testing::ReadFile(In(kList)).find("Caller 59"), std::string::npos) << where;
      EXPECT_EQ(testing::ReadFile(In(kLog)).size(), 41 * kRecordSize) << where;
    }
  }
}

// Root's run on a board whose lines write a log each acts as the owner of the first log
// there, in ascending line order, as it does of the one log: in a folder of root's it
// makes the lock and the screens the board's, and prunes each log it may. A later line's
// log of another member is no file the board's user may give that member: it is left as
// it is, with every call, and the line says why.
TEST_F(SharedFolderTest, ARootRunOnTheLinesLogsActsAsTheOwnerOfTheFirstOne) {
  ASSERT_EQ(::chown(board.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(board.c_str(), 02775), 0);
  testing::WriteFile(In("KORVEN.CFG"), "BOXNAME Test Box\r\nCALLER callers*\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 2\r\n");
  ::unlink(In(kLog).c_str());
  const std::string other = testing::BoardLog(60, 20, testing::SystemToday(), 5000);
  for (const Build& build : kBuilds) {
    for (std::string_view name : {kList, kChart, std::string_view(kLockName)}) ::unlink(In(name).c_str());
    testing::WriteFile(In("callers03.bbs"), log);
    BoardOwns("callers03.bbs", 0664);
    testing::WriteFile(In("callers07.bbs"), other);
    ASSERT_EQ(::chown(In("callers07.bbs").c_str(), kMember, kGroup), 0);
    ASSERT_EQ(::chmod(In("callers07.bbs").c_str(), 0664), 0);
    ::umask(022);
    RunResult root = RunAsRoot(build);
    EXPECT_EQ(root.ExitCode, 0) << build.Name << ": " << root.ErrorOutput;
    EXPECT_TRUE(SameBytes(testing::ReadFile(In("callers03.bbs")), log.substr(19 * kRecordSize))) << build.Name;
    EXPECT_EQ(testing::ReadFile(In("callers07.bbs")), other) << build.Name;
    EXPECT_NE(root.ErrorOutput.find(": lease \"callers07.bbs\": the log is left as it is"), std::string::npos)
        << build.Name << ": " << root.ErrorOutput;
    for (std::string_view name : {std::string_view("callers03.bbs"), kList, kChart, std::string_view(kLockName)}) {
      struct stat info = StatusOf(In(name));
      EXPECT_EQ(info.st_uid, kBoard) << build.Name << ": " << name;
      EXPECT_EQ(info.st_gid, kGroup) << build.Name << ": " << name;
    }
    EXPECT_EQ(StatusOf(In("callers07.bbs")).st_uid, kMember) << build.Name;
    EXPECT_EQ(testing::TempDirNames(board), (std::vector<std::string>{"AUSLAST.BBS", "KORVEN.CFG", "KORVEN.LCK", "LASTCALL.BBS",
                                                                      "callers03.bbs", "callers07.bbs"}))
        << build.Name;
  }
}

// Root's KORVEN.CFG names no log: the log comes on the standard input, and root's run
// finds its user in the screens alone. It writes them as the board's user would, byte
// for byte what a run on a board wholly root's own writes, and leaves them the board's.
TEST_F(SharedFolderTest, ARootRunOfTheLogOnItsInputWritesTheScreensAsTheBoardsUser) {
  const std::string config = "AUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 2\r\n";
  testing::WriteFile(In("KORVEN.CFG"), config);
  ASSERT_EQ(::chown(board.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(board.c_str(), 02775), 0);
  ::unlink(In(kLog).c_str());
  testing::BinaryOptions fromInput;
  fromInput.Input = log;
  const std::string_view screens[] = {kChart, kList};
  for (const Build& build : kBuilds) {
    // Root's own board: the screens as this log makes them.
    TempDir own;
    testing::WriteFile(own.Path("KORVEN.CFG"), config);
    ASSERT_EQ(testing::RunBinary(*build.Binary, own.Path(), fromInput).ExitCode, 0) << build.Name;
    for (std::string_view missing : screens) {
      const std::string where = std::string(build.Name) + ", " + std::string(missing) + " missing";
      for (std::string_view screen : screens) {
        ::unlink(In(screen).c_str());
        if (screen == missing) continue;
        testing::WriteFile(In(screen), "the board's screen");
        BoardOwns(screen, 0664);
      }
      ::umask(022);
      RunResult root = testing::RunBinary(*build.Binary, board, fromInput);
      EXPECT_EQ(root.ExitCode, 0) << where << ": " << root.ErrorOutput;
      EXPECT_EQ(root.ErrorOutput, "") << where;
      for (std::string_view screen : screens) {
        EXPECT_TRUE(SameBytes(testing::ReadFile(In(screen)), own.Read(screen))) << where << ": " << screen;
        const struct stat info = StatusOf(In(screen));
        EXPECT_EQ(info.st_uid, kBoard) << where << ": " << screen;
        EXPECT_EQ(info.st_gid, kGroup) << where << ": " << screen;
      }
      EXPECT_EQ(testing::TempDirNames(board), (std::vector<std::string>{"AUSLAST.BBS", "KORVEN.CFG", "LASTCALL.BBS"}))
          << where;
      // The board's user renews them after root.
      RunResult next = testing::RunBinary(*build.Binary, board, [&] {
        testing::BinaryOptions options = fromInput;
        options.AsUser = kBoard;
        return options;
      }());
      EXPECT_EQ(next.ExitCode, 0) << where << ": " << next.ErrorOutput;
      EXPECT_EQ(next.ErrorOutput, "") << where;
    }
  }
}

// A plain `chown board CALLERS.BBS` leaves the log in root's group. Root's run acts as
// the board's user with the board's group, not root's: a screen that only root's group
// may write stays as it was, and the lock file it makes has the board's group, so that
// the lines' runs can still take it.
TEST_F(SharedFolderTest, ARootRunOfALogInRootsGroupActsWithTheBoardsGroup) {
  struct Case {
    const char* Name;
    bool RootOnlyChart;  // AUSLAST.BBS root:root 0660, which the board's user may not write
  };
  const Case cases[] = {{"the board's screens", false}, {"a chart only root's group may write", true}};
  const std::string lock = In(kLockName);
  for (const Case& c : cases) {
    for (const Build& build : kBuilds) {
      const std::string where = std::string(c.Name) + ", " + build.Name;
      ::unlink(lock.c_str());
      testing::WriteFile(In(kLog), log);
      ASSERT_EQ(::chown(In(kLog).c_str(), kBoard, 0), 0);
      ASSERT_EQ(::chmod(In(kLog).c_str(), 0664), 0);
      ::unlink(In(kChart).c_str());
      if (c.RootOnlyChart) {
        testing::WriteFile(In(kChart), "root's own");
        ASSERT_EQ(::chown(In(kChart).c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(In(kChart).c_str(), 0660), 0);
      }
      RunResult root = RunAsRoot(build);
      EXPECT_EQ(root.ExitCode, 0) << where << ": " << root.ErrorOutput;
      if (c.RootOnlyChart) {
        EXPECT_NE(root.Output.find("Nicht moeglich die AuslastDatei zu schreiben !"), std::string::npos) << where;
        EXPECT_EQ(root.ErrorOutput, std::string(build.Name) + ": open \"AUSLAST.BBS\": Permission denied\n") << where;
        EXPECT_EQ(testing::ReadFile(In(kChart)), "root's own") << where;
        const struct stat chart = StatusOf(In(kChart));
        EXPECT_EQ(chart.st_uid, 0u) << where;
        EXPECT_EQ(chart.st_gid, 0u) << where;
        EXPECT_EQ(chart.st_mode & 07777, 0660u) << where;
        EXPECT_EQ(testing::ReadFile(In(kLog)), log) << where;
      } else {
        EXPECT_EQ(root.ErrorOutput, "") << where;
        EXPECT_TRUE(SameBytes(testing::ReadFile(In(kLog)), log.substr(19 * kRecordSize))) << where;
        for (std::string_view screen : {kChart, kList}) {
          const struct stat info = StatusOf(In(screen));
          EXPECT_EQ(info.st_uid, kBoard) << where << ": " << screen;
          EXPECT_EQ(info.st_gid, kGroup) << where << ": " << screen;
        }
      }
      // The log keeps its owner, group and mode.
      const struct stat logInfo = StatusOf(In(kLog));
      EXPECT_EQ(logInfo.st_uid, kBoard) << where;
      EXPECT_EQ(logInfo.st_gid, 0u) << where;
      EXPECT_EQ(logInfo.st_mode & 07777, 0664u) << where;
      const struct stat lockInfo = StatusOf(lock);
      EXPECT_EQ(lockInfo.st_uid, kBoard) << where;
      EXPECT_EQ(lockInfo.st_gid, kGroup) << where;
      EXPECT_EQ(lockInfo.st_mode & 07777, 0440u) << where;
      // A line's user, a member of the board's group, takes the lock.
      EXPECT_EQ(AsUser(kMember, true, [&lock] {
                  int held = ::open(lock.c_str(), O_RDONLY);
                  return held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
                }), 0) << where;
    }
  }
}

// The board's user is one the user database does not know, and nothing of his that the
// run writes has a group but root's: no group of his can be told, so root's run refuses
// with one line rather than act with root's group, and touches nothing.
TEST_F(SharedFolderTest, ARootRunThatCannotTellTheBoardsGroupRefuses) {
  ASSERT_EQ(::chown(board.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(board.c_str(), 0755), 0);
  ASSERT_EQ(::chown(In(kLog).c_str(), kBoard, 0), 0);
  for (const Build& build : kBuilds) {
    RunResult root = RunAsRoot(build);
    EXPECT_EQ(root.ExitCode, 5) << build.Name;
    EXPECT_EQ(root.ErrorOutput, std::string(build.Name) +
                                    ": error 5: set permissions \"CALLERS.BBS\": cannot act as its owner (uid 61001): the "
                                    "user database does not know the user, and no file of the user's here has a group "
                                    "but root's\n")
        << build.Name;
    EXPECT_EQ(testing::ReadFile(In(kLog)), log) << build.Name;
    EXPECT_EQ(testing::TempDirNames(board), (std::vector<std::string>{"CALLERS.BBS", "KORVEN.CFG"})) << build.Name;
  }
}

// Whether the system's files of users and groups give the unprivileged account its own
// group alone.
bool NobodyHasItsOwnGroupAlone() {
  const std::string passwd = testing::ReadFile("/etc/passwd");
  const std::string groups = testing::ReadFile("/etc/group");
  const std::string entry = std::string(1, ':') + std::to_string(testing::kNobody) + ":" + std::to_string(testing::kNobody) + ":";
  std::size_t at = passwd.find("\nnobody:");
  if (at == std::string::npos || passwd.compare(passwd.find(':', at + 8) + 0, entry.size(), entry) != 0) return false;
  return groups.find("nobody\n") == std::string::npos && groups.find("nobody,") == std::string::npos;
}

// The user database knows the board's user (here the unprivileged account, in no group
// but its own): root's run acts with that user's own group, not with a group his files
// have that he is not in, nor with root's that a plain `chown` left on the log.
TEST_F(SharedFolderTest, ARootRunTakesOnlyAGroupTheUserDatabaseGivesTheBoardsUser) {
  if (!NobodyHasItsOwnGroupAlone()) GTEST_SKIP() << "the user database does not give uid 65534 its own group alone";
  const std::string folder = top.Path("nobody");
  ASSERT_EQ(::mkdir(folder.c_str(), 0775), 0);
  ASSERT_EQ(::chown(folder.c_str(), testing::kNobody, kGroup), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  auto at = [&](std::string_view name) { return folder + "/" + std::string(name); };
  testing::WriteFile(at("KORVEN.CFG"), testing::StandardConfig());
  for (const Build& build : kBuilds) {
    for (bool rootOnlyChart : {false, true}) {
      const std::string where = std::string(build.Name) + (rootOnlyChart ? ", a chart of root's group" : "");
      for (std::string_view name : {kLog, kChart, kList, std::string_view(kLockName)}) ::unlink(at(name).c_str());
      testing::WriteFile(at(kLog), log);
      ASSERT_EQ(::chown(at(kLog).c_str(), testing::kNobody, 0), 0);
      ASSERT_EQ(::chmod(at(kLog).c_str(), 0664), 0);
      if (rootOnlyChart) {
        testing::WriteFile(at(kChart), "root's own");
        ASSERT_EQ(::chmod(at(kChart).c_str(), 0660), 0);
      }
      RunResult root = testing::RunBinary(*build.Binary, folder);
      EXPECT_EQ(root.ExitCode, 0) << where << ": " << root.ErrorOutput;
      if (rootOnlyChart) {
        EXPECT_EQ(root.ErrorOutput, std::string(build.Name) + ": open \"AUSLAST.BBS\": Permission denied\n") << where;
        EXPECT_EQ(testing::ReadFile(at(kChart)), "root's own") << where;
        EXPECT_EQ(StatusOf(at(kChart)).st_uid, 0u) << where;
        EXPECT_EQ(testing::ReadFile(at(kLog)), log) << where;
      } else {
        EXPECT_EQ(root.ErrorOutput, "") << where;
        EXPECT_TRUE(SameBytes(testing::ReadFile(at(kLog)), log.substr(19 * kRecordSize))) << where;
        for (std::string_view screen : {kChart, kList}) {
          EXPECT_EQ(StatusOf(at(screen)).st_uid, testing::kNobody) << where << ": " << screen;
          EXPECT_EQ(StatusOf(at(screen)).st_gid, testing::kNobody) << where << ": " << screen;
        }
      }
      EXPECT_EQ(StatusOf(at(kLockName)).st_uid, testing::kNobody) << where;
      EXPECT_EQ(StatusOf(at(kLockName)).st_gid, testing::kNobody) << where;
    }
  }
}

TEST_F(SharedFolderTest, LinksTheSysopMadeAreFollowed) {
  // The list linked into the menu folder by root, the log kept in a folder of its own
  // and linked by the board's user.
  const std::string menu = top.Path("menu");
  const std::string logs = top.Path("logs");
  for (const std::string& folder : {menu, logs}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 02775), 0);
    ASSERT_EQ(::chown(folder.c_str(), kBoard, kGroup), 0);
  }
  PlantLink(kList, menu + "/lastcall.bbs", 0);
  testing::WriteFile(logs + "/CALLERS.BBS", log);
  ASSERT_EQ(::chown((logs + "/CALLERS.BBS").c_str(), kBoard, kGroup), 0);
  PlantLink(kLog, logs + "/CALLERS.BBS", kBoard);
  for (const Build& build : kBuilds) {
    testing::WriteFile(logs + "/CALLERS.BBS", log);
    RunResult result = RunAsRoot(build);
    EXPECT_EQ(result.ExitCode, 0) << build.Name << ": " << result.ErrorOutput;
    EXPECT_TRUE(S_ISLNK(StatusOf(In(kList)).st_mode)) << build.Name;
    EXPECT_TRUE(S_ISLNK(StatusOf(In(kLog)).st_mode)) << build.Name;
    EXPECT_NE(testing::ReadFile(menu + "/lastcall.bbs").find("Caller 59"), std::string::npos) << build.Name;
    EXPECT_EQ(StatusOf(menu + "/lastcall.bbs").st_uid, kBoard) << build.Name;
    EXPECT_TRUE(SameBytes(testing::ReadFile(logs + "/CALLERS.BBS"), log.substr(19 * kRecordSize))) << build.Name;
    EXPECT_EQ(StatusOf(logs + "/CALLERS.BBS").st_uid, kBoard) << build.Name;
    EXPECT_TRUE(std::filesystem::exists(logs + "/" + std::string(kLockName))) << build.Name;
  }
}

TEST_F(SharedFolderTest, AConfigurationOfAMemberIsReadAndFollowedWithTheMembersPowerOnly) {
  // A member rewrote KORVEN.CFG to point the list at root's file: the run acts as him.
  testing::WriteFile(In("KORVEN.CFG"), "CALLER CALLERS.BBS\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL " + secret +
                                           "/passwd\r\nTASK 2\r\n");
  ASSERT_EQ(::chown(In("KORVEN.CFG").c_str(), kMember, kGroup), 0);
  for (const Build& build : kBuilds) {
    RunResult result = RunAsRoot(build);
    EXPECT_EQ(result.ExitCode, 0) << build.Name;
    EXPECT_NE(result.Output.find("Nicht moeglich die LastCallerDatei zu schreiben !"), std::string::npos) << build.Name;
    ExpectSecretUntouched();
    EXPECT_EQ(StatusOf(In(kChart)).st_uid, kMember) << build.Name;
  }
}

// The screens a run makes of the fixture's log and settings on a board of its own: what
// every run below must leave, byte for byte.
struct Screens {
  std::string Chart, List;
};
Screens ScreensOfAQuietBoard(const Build& build, const std::string& log, const std::string& config) {
  TempDir alone;
  alone.Write("KORVEN.CFG", config);
  alone.Write(kLog, log);
  RunResult result = testing::RunBinary(*build.Binary, alone.Path());
  EXPECT_EQ(result.ExitCode, 0) << build.Name << ": " << result.ErrorOutput;
  return {alone.Read(kChart), alone.Read(kList)};
}

// A member of the board's group made the names beside the screens that a run would
// try, of KRV00000.TMP to KRV99999.TMP (files, folders, pipes and links): every name a
// run of that process number could make of it, once he knew the number, and a sample
// of the others. Both screens are still renewed, by root's runs and the board's, and
// none of his names is touched.
TEST_F(SharedFolderTest, NamesAMemberMadeBesideTheScreensDoNotStopThem) {
  const std::string folder = board;
  const std::string target = secret + "/passwd";
  std::vector<unsigned> planted;
  auto plant = [&](int process) {
    planted.clear();
    // The names of the process number on, for both screens, and every 50th of the rest.
    for (unsigned step = 0; step <= 101; ++step) planted.push_back((static_cast<unsigned>(process) + step) % 100000);
    for (unsigned number = 0; number < 100000; number += 50) planted.push_back(number);
    std::sort(planted.begin(), planted.end());
    planted.erase(std::unique(planted.begin(), planted.end()), planted.end());
    ASSERT_EQ(AsUser(kMember, true, [&] {
                char name[16];
                for (unsigned number : planted) {
                  std::snprintf(name, sizeof name, "KRV%05u.TMP", number);
                  const std::string path = folder + "/" + name;
                  int made = 0;
                  switch (number % 4) {
                    case 0: {
                      int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                      made = file >= 0 ? ::close(file) : -1;
                      break;
                    }
                    case 1: made = ::mkdir(path.c_str(), 0755); break;
                    case 2: made = ::mkfifo(path.c_str(), 0644); break;
                    case 3: made = ::symlink(target.c_str(), path.c_str()); break;
                  }
                  if (made != 0) return 1;
                }
                return 0;
              }),
              0);
  };
  auto krvNames = [&] {
    std::vector<std::string> names;
    for (const std::string& name : testing::TempDirNames(board)) {
      if (name.rfind("KRV", 0) == 0) names.push_back(name);
    }
    return names;
  };
  // In a sticky folder of root's only he may remove his names; in the board's own one
  // the board's user could, and must not.
  for (mode_t folderMode : {mode_t{03775}, mode_t{02775}}) {
    ASSERT_EQ(::chown(board.c_str(), folderMode == 03775 ? 0 : kBoard, kGroup), 0);
    ASSERT_EQ(::chmod(board.c_str(), folderMode), 0);
    for (const Build& build : kBuilds) {
      const Screens expected = ScreensOfAQuietBoard(build, log, testing::StandardConfig());
      for (bool root : {true, false}) {
        const std::string where = std::string(build.Name) + (root ? ", root's run" : ", the board's run") +
                                  (folderMode == 03775 ? ", root's sticky folder" : "");
        testing::WriteFile(In(kLog), log);
        BoardOwns(kLog, 0664);
        for (std::string_view screen : {kChart, kList}) {
          testing::WriteFile(In(screen), "the last run's screen");
          BoardOwns(screen, 0664);
        }
        testing::BinaryOptions options;
        if (!root) options.AsUser = kBoard;
        options.Started = plant;
        RunResult result = testing::RunBinary(*build.Binary, board, options);
        EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
        EXPECT_EQ(result.ErrorOutput, "") << where;
        EXPECT_TRUE(SameBytes(testing::ReadFile(In(kChart)), expected.Chart)) << where;
        EXPECT_TRUE(SameBytes(testing::ReadFile(In(kList)), expected.List)) << where;
        for (std::string_view screen : {kChart, kList}) {
          struct stat info = StatusOf(In(screen));
          EXPECT_EQ(info.st_uid, kBoard) << where << ": " << screen;
          EXPECT_EQ(info.st_mode & 07777, 0664u) << where << ": " << screen;
        }
        // The member's names are his, and the run left none of its own.
        const std::vector<std::string> names = krvNames();
        EXPECT_EQ(names.size(), planted.size()) << where;
        for (const std::string& name : names) {
          EXPECT_EQ(StatusOf(In(name)).st_uid, kMember) << where << ": " << name;
          if (::rmdir(In(name).c_str()) != 0) ::unlink(In(name).c_str());
        }
      }
    }
  }
  ExpectSecretUntouched();
}

// What a killed run left beside the screens under a new screen's name goes with the next
// run: only a regular file with one name that the board's user owns and that no run is
// writing. A member's file of that name, and whatever is not such a file, stays; in the
// log's folder and in a folder of the screens' own.
TEST_F(SharedFolderTest, TheNextRunRemovesOnlyWhatAKilledRunOfTheBoardsLeftBesideTheScreens) {
  struct Leftover {
    const char* Name;
    bool Removed;
    std::function<void(const std::string& path)> Make;
  };
  auto boardOwns = [](const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kBoard, kGroup), 0) << path; };
  int inUse = -1;
  const Leftover leftovers[] = {
      {"KRV0K1LL.TMP", true,
       [&](const std::string& path) {
         testing::WriteFile(path, "the new screen of a killed run");
         boardOwns(path);
         ::chmod(path.c_str(), 0664);
       }},
      {"KRV00042.TMP", false,
       [&](const std::string& path) {
         testing::WriteFile(path, "a member's");
         ASSERT_EQ(::chown(path.c_str(), kMember, kGroup), 0);
       }},
      {"KRVL1NK0.TMP", false,
       [&](const std::string& path) {
         ASSERT_EQ(::symlink("LASTCALL.BBS", path.c_str()), 0);
         boardOwns(path);
       }},
      {"KRVD1R00.TMP", false,
       [&](const std::string& path) {
         ASSERT_EQ(::mkdir(path.c_str(), 0775), 0);
         boardOwns(path);
       }},
      {"KRVF1F00.TMP", false,
       [&](const std::string& path) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0664), 0);
         boardOwns(path);
       }},
      {"KRVH4RD0.TMP", false,
       [&](const std::string& path) {
         testing::WriteFile(path, "a file with another name");
         boardOwns(path);
         ASSERT_EQ(::link(path.c_str(), (path + ".keep").c_str()), 0);
       }},
      // Another run's new screen, which it is writing now.
      {"KRVBU5Y0.TMP", false,
       [&](const std::string& path) {
         testing::WriteFile(path, "another run's new screen");
         boardOwns(path);
         inUse = ::open(path.c_str(), O_RDONLY);
         ASSERT_EQ(::flock(inUse, LOCK_EX | LOCK_NB), 0);
       }},
  };
  struct Layout {
    const char* Name;
    const char* Folder;  // of the screens, in the board's folder
  };
  const Layout layouts[] = {{"beside the log", ""}, {"in a folder of the screens' own", "screens/"}};
  for (const Layout& layout : layouts) {
    const std::string screens = In(layout.Folder);
    if (*layout.Folder != '\0') {
      ASSERT_EQ(::mkdir(screens.c_str(), 0775), 0);
      ASSERT_EQ(::chown(screens.c_str(), kBoard, kGroup), 0);
      ASSERT_EQ(::chmod(screens.c_str(), 02775), 0);
    }
    const std::string config = "CALLER CALLERS.BBS\r\nAUSLAST " + std::string(layout.Folder) + "AUSLAST.BBS\r\nLASTCALL " +
                               std::string(layout.Folder) + "LASTCALL.BBS\r\nTASK 2\r\n";
    testing::WriteFile(In("KORVEN.CFG"), config);
    for (const Build& build : kBuilds) {
      for (bool root : {true, false}) {
        const std::string where = std::string(build.Name) + ", " + layout.Name + (root ? ", root's run" : ", the board's run");
        testing::WriteFile(In(kLog), log);
        BoardOwns(kLog, 0664);
        for (const Leftover& leftover : leftovers) leftover.Make(screens + leftover.Name);
        RunResult result = root ? RunAsRoot(build) : RunAsBoard(build);
        EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
        EXPECT_EQ(result.Output, testing::kGermanBanner) << where;
        for (const Leftover& leftover : leftovers) {
          struct stat info{};
          EXPECT_EQ(::lstat((screens + leftover.Name).c_str(), &info) != 0, leftover.Removed) << where << ": " << leftover.Name;
        }
        ::close(std::exchange(inUse, -1));
        for (const Leftover& leftover : leftovers) {
          const std::string path = screens + leftover.Name;
          if (::rmdir(path.c_str()) != 0) ::unlink(path.c_str());
          ::unlink((path + ".keep").c_str());
        }
        for (const std::string& name : testing::TempDirNames(screens)) {
          EXPECT_NE(name.rfind("KRV", 0), 0u) << where << ": " << name << " was left";
        }
      }
    }
  }
}

// The binary form of a file's access control list in the system.posix_acl_access
// attribute: the owner may read and write, so may one user named, the group nothing.
std::string AccessListWithUser(unsigned user) {
  std::string bytes;
  auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  };
  constexpr std::uint32_t kAnyone = 0xffffffff;
  put(2, 4);  // the version
  const std::uint32_t entries[][3] = {{0x01, 6, kAnyone}, {0x02, 6, user}, {0x04, 0, kAnyone}, {0x10, 6, kAnyone}, {0x20, 0, kAnyone}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return bytes;
}

std::optional<std::string> AccessListOf(const std::string& path) {
  std::string value(256, '\0');
  ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// A screen that the sysop gave one user outside the board's group to write (u:61003:rw-)
// while the group may not (g::---): a run gives the new screen the same list, so that
// the group still may not write it and that user still may.
TEST_F(SharedFolderTest, AScreensAccessControlListStays) {
  const std::string list = AccessListWithUser(kOutsider);
  const std::string probe = In("acl.probe");
  testing::WriteFile(probe, "");
  if (::setxattr(probe.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
    GTEST_SKIP() << "the temporary folder's file system keeps no access control lists: " << std::strerror(errno);
  }
  ::unlink(probe.c_str());
  ::chmod(top.Path().c_str(), 0755);
  auto mayWrite = [](unsigned user, bool member, const std::string& path) {
    return AsUser(user, member, [&path] { return ::open(path.c_str(), O_WRONLY) >= 0 ? 0 : 1; }) == 0;
  };
  for (const Build& build : kBuilds) {
    const Screens expected = ScreensOfAQuietBoard(build, log, testing::StandardConfig());
    for (bool root : {true, false}) {
      const std::string where = std::string(build.Name) + (root ? ", root's run" : ", the board's run");
      testing::WriteFile(In(kLog), log);
      BoardOwns(kLog, 0664);
      for (std::string_view screen : {kChart, kList}) {
        testing::WriteFile(In(screen), "the last run's screen");
        BoardOwns(screen, 0660);
        ASSERT_EQ(::setxattr(In(screen).c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0) << screen;
      }
      RunResult result = root ? RunAsRoot(build) : RunAsBoard(build);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput, "") << where;
      EXPECT_TRUE(SameBytes(testing::ReadFile(In(kChart)), expected.Chart)) << where;
      EXPECT_TRUE(SameBytes(testing::ReadFile(In(kList)), expected.List)) << where;
      for (std::string_view screen : {kChart, kList}) {
        const std::string path = In(screen);
        EXPECT_EQ(AccessListOf(path), list) << where << ": " << screen;
        EXPECT_EQ(StatusOf(path).st_mode & 07777, 0660u) << where << ": " << screen;
        EXPECT_EQ(StatusOf(path).st_uid, kBoard) << where << ": " << screen;
        EXPECT_FALSE(mayWrite(kMember, true, path)) << where << ": the group may write " << screen;
        EXPECT_TRUE(mayWrite(kOutsider, false, path)) << where << ": the user of the list may not write " << screen;
      }
    }
  }
}


}  // namespace
}  // namespace korven

namespace korven {
namespace {

// A new screen is written beside the old one. Until it has the old screen's access it
// is the run's alone: a member of the board's group who opened it while his group could
// write it could rewrite the screen ever after. (On Linux it has no name then at all.)
TEST(NewScreenTest, IsTheRunsAloneUntilItHasTheOldOnesAccess) {
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig("Test Box", 2));
  dir.Write(testing::kLogFile, testing::BoardLog(60, 20, testing::kToday));
  for (std::string_view screen : {testing::kLoadFile, testing::kLastFile}) {
    dir.Write(screen, "the last run's screen");
    ASSERT_EQ(::chmod(dir.Path(screen).c_str(), 0664), 0);
  }
  // A board's group often works with a umask that lets the group write.
  const mode_t umaskBefore = ::umask(002);
  // Whatever new file has a name just before a screen's is given the old one's access,
  // and is still empty (the first screen's may be complete, with its access, by then).
  int reached = 0;
  testing::RunOptions options;
  options.Prepare = [&](FaultInjector& faults) {
    for (std::uint64_t occurrence = 1; occurrence <= 2; ++occurrence) {
      faults.AtOperation(Operation::Permissions, occurrence, [&] {
        ++reached;
        for (const std::string& name : dir.Names()) {
          if (name.rfind("KRV", 0) == 0 && StatusOf(dir.Path(name)).st_size == 0) {
            EXPECT_EQ(StatusOf(dir.Path(name)).st_mode & 077, 0u) << name;
          }
        }
      });
    }
  };
  testing::RunResult result = testing::RunIn(dir, options);
  ::umask(umaskBefore);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_EQ(reached, 2);
  for (std::string_view screen : {testing::kLoadFile, testing::kLastFile}) {
    EXPECT_NE(dir.Read(screen), "the last run's screen") << screen;
    EXPECT_EQ(StatusOf(dir.Path(screen)).st_mode & 07777, 0664u) << screen;
  }
}

// The names a run of this process would have tried for its new screens, taken by
// folders, a pipe and a link (none of which a sweep may remove): the screens are renewed
// whichever way the new screen is made. Should every name it tries be taken, it is
// renewed in its own file, rather than not at all.
TEST(NewScreenTest, TakenNamesDoNotStopEitherWayOfMakingIt) {
  struct Case {
    const char* Name;
    std::function<void(FaultInjector&)> Faults;
    bool ChartInPlace;
  };
  const Case cases[] = {
      {"without a name until it is complete", [](FaultInjector&) {}, false},
      // The chart's file without a name cannot be had: the system has none.
      {"under a name of its own", [](FaultInjector& faults) { faults.InjectFailure(Operation::Create, 1, ENOTSUP); }, false},
      {"every name tried taken",
       [](FaultInjector& faults) {
         for (std::uint64_t occurrence = 1; occurrence <= 100; ++occurrence) faults.InjectFailure(Operation::Link, occurrence, EEXIST);
       },
       true},
  };
  const std::string log = testing::BoardLog(60, 20, testing::kToday);
  const testing::RunAlone alone(log);
  for (const Case& c : cases) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      const std::string where = std::string(c.Name) + ", " + std::string(profile.Name);
      TempDir dir;
      dir.Write("KORVEN.CFG", testing::StandardConfig());
      dir.Write(testing::kLogFile, log);
      for (std::string_view screen : {testing::kLoadFile, testing::kLastFile}) dir.Write(screen, "the last run's screen");
      const unsigned process = static_cast<unsigned>(::getpid());
      for (unsigned step = 0; step <= 101; ++step) {
        char name[16];
        std::snprintf(name, sizeof name, "KRV%05u.TMP", (process + step) % 100000);
        const std::string path = dir.Path(name);
        if (step == 0) {
          ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        } else if (step == 1) {
          ASSERT_EQ(::symlink("LASTCALL.BBS", path.c_str()), 0);
        } else {
          ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        }
      }
      const std::vector<std::string> planted = dir.Names();
      const std::uint64_t chart = testing::FileNumber(dir.Path(testing::kLoadFile));
      testing::RunOptions options;
      options.Profile = profile;
      options.Prepare = c.Faults;
      testing::RunResult result = testing::RunIn(dir, options);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput, "") << where;
      EXPECT_TRUE(SameBytes(dir.Read(testing::kLoadFile), alone.Read(testing::kLoadFile))) << where;
      EXPECT_TRUE(SameBytes(dir.Read(testing::kLastFile), alone.Read(testing::kLastFile))) << where;
      EXPECT_EQ(testing::FileNumber(dir.Path(testing::kLoadFile)) == chart, c.ChartInPlace) << where;
      // Nothing of the run's own is left, and nothing planted is gone.
      std::vector<std::string> names = dir.Names();
      std::erase(names, std::string(kLockName));
      EXPECT_EQ(names, planted) << where;
    }
  }
}

// A name swapped for a link of another user at an exact step of a run: between KORVEN's
// look at a name and its use of it. At whatever step, the run never reaches the file
// or the folder the link points to.
TEST(SwappedNameTest, ALinkSwappedInAtAnyStepLeadsNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link of another user";
  const Date today = testing::kToday;
  const std::string log = testing::BoardLog(60, 20, today);
  struct Swap {
    const char* Name;
    std::string Config;
    // Replaces the name by a link of another user into the victim's folder.
    std::function<void(const TempDir&, const std::string& victim)> Make;
  };
  auto linkOf = [](const std::string& target, const std::string& at) {
    EXPECT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    EXPECT_EQ(::lchown(at.c_str(), testing::kNobody, testing::kNobody), 0) << at;
  };
  const Swap swaps[] = {
      {"the log", testing::StandardConfig(),
       [&](const TempDir& dir, const std::string& victim) {
         ::rename(dir.Path("CALLERS.BBS").c_str(), dir.Path("CALLERS.OLD").c_str());
         linkOf(victim + "/CALLERS.BBS", dir.Path("CALLERS.BBS"));
       }},
      {"the list", testing::StandardConfig(),
       [&](const TempDir& dir, const std::string& victim) {
         ::unlink(dir.Path("LASTCALL.BBS").c_str());
         linkOf(victim + "/CALLERS.BBS", dir.Path("LASTCALL.BBS"));
       }},
      {"the log's folder", "CALLER logs/CALLERS.BBS\r\nAUSLAST AUSLAST.BBS\r\nLASTCALL LASTCALL.BBS\r\nTASK 2\r\n",
       [&](const TempDir& dir, const std::string& victim) {
         ::rename(dir.Path("logs").c_str(), dir.Path("logs.old").c_str());
         linkOf(victim, dir.Path("logs"));
       }},
  };
  const Operation kinds[] = {Operation::Open, Operation::Create, Operation::Status, Operation::Read,
                             Operation::Lock, Operation::Rename, Operation::Flush, Operation::Permissions};
  for (const Swap& swap : swaps) {
    auto prepare = [&](const TempDir& dir, const TempDir& victim) {
      dir.Write("KORVEN.CFG", swap.Config);
      ::mkdir(dir.Path("logs").c_str(), 0755);
      dir.Write("CALLERS.BBS", log);
      dir.Write("logs/CALLERS.BBS", log);
      victim.Write("CALLERS.BBS", log);
    };
    int steps = 0;
    for (Operation kind : kinds) {
      for (std::uint64_t occurrence = 1; occurrence <= 12; ++occurrence) {
        TempDir dir, victim;
        prepare(dir, victim);
        ::chmod(victim.Path().c_str(), 0755);
        bool swapped = false;
        testing::RunOptions options;
        options.Prepare = [&](FaultInjector& faults) {
          faults.AtOperation(kind, occurrence, [&] {
            swap.Make(dir, victim.Path());
            swapped = true;
          });
        };
        testing::RunIn(dir, options);
        if (!swapped) continue;
        ++steps;
        const std::string where = std::string(swap.Name) + " at " + std::string(OperationName(kind)) + " " +
                                  std::to_string(occurrence);
        EXPECT_EQ(victim.Read("CALLERS.BBS"), log) << where;
        EXPECT_EQ(victim.Names(), std::vector<std::string>{"CALLERS.BBS"}) << where;
      }
    }
    EXPECT_GT(steps, 10) << swap.Name;
  }
}

}  // namespace
}  // namespace korven

namespace korven {
namespace {

// A name swapped between KORVEN's look at it and its open: for a pipe that its writer
// holds open (a read of it would wait forever), or for another file of the folder.
// The run opens only the file it looked at, and never waits.
TEST(SwappedNameTest, KorvenCfgAndTheLogAreOpenedOnlyAsTheFileLookedAt) {
  struct Swap {
    const char* Name;
    std::string_view File;
    bool Pipe;
    int ExitCode;
    std::string Line;  // after the program's name
  };
  const Swap swaps[] = {
      {"KORVEN.CFG for a pipe", "KORVEN.CFG", true, 0, ": open \"KORVEN.CFG\": is not a regular file\n"},
      {"the log for a pipe", testing::kLogFile, true, 100,
       ": error 100: read \"CALLERS.BBS\": the caller log is not a regular file\n"},
      {"the log for another file", testing::kLogFile, false, 5,
       ": error 5: open \"CALLERS.BBS\": was replaced by another file while the run looked at it\n"},
  };
  const std::string log = testing::BoardLog(60, 20, testing::kToday);
  const std::string other = testing::BoardLog(60, 20, testing::kToday, 5000);
  for (const Swap& swap : swaps) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      TempDir dir;
      dir.Write("KORVEN.CFG", testing::StandardConfig());
      dir.Write(testing::kLogFile, log);
      dir.Write("OTHER.BBS", other);
      const std::string where = std::string(swap.Name) + ", " + std::string(profile.Name);
      int writer = -1;
      bool swapped = false;
      testing::RunOptions options;
      options.Profile = profile;
      options.Watch = [&](Operation operation, std::string_view name) {
        if (swapped || operation != Operation::Open || name != swap.File) return;
        // (The log's probe, which looks, is an open of no name; this is its load.)
        swapped = true;
        const std::string path = dir.Path(swap.File);
        ::unlink(path.c_str());
        if (swap.Pipe) {
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
          writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
          ASSERT_GE(writer, 0);
        } else {
          ASSERT_EQ(::link(dir.Path("OTHER.BBS").c_str(), path.c_str()), 0);
        }
      };
      testing::RunResult result = testing::RunIn(dir, options);
      if (writer >= 0) ::close(writer);
      EXPECT_TRUE(swapped) << where;
      EXPECT_EQ(dir.Read("OTHER.BBS"), other) << where;
      EXPECT_EQ(result.ExitCode, swap.ExitCode) << where << ": " << result.ErrorOutput;
      EXPECT_EQ(result.ErrorOutput, std::string(profile.Name) + swap.Line) << where;
      if (swap.File == "KORVEN.CFG") {
        EXPECT_NE(result.Output.find("Fehler, kann die KORVEN.CFG nicht finden !"), std::string::npos) << where;
        EXPECT_EQ(dir.Read(testing::kLogFile), log) << where;
      }
    }
  }
}

}  // namespace
}  // namespace korven
