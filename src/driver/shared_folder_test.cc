// SPDX-License-Identifier: MIT
// KORVEN in a board folder that a group shares, tried as a hostile member of that group
// and as a user outside it would, with the sysop's runs by root: real processes, real
// users, both builds. Each plant is made the way its user could make it; what a run may
// then do is what that user could have done himself, and no more.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "callerlog/caller_record.h"
#include "callerlog/log_files.h"
#include "platform/platform.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::RunResult;
using testing::SameBytes;
using testing::TempDir;

const std::string kKorven = KORVEN_BINARY;
const std::string kKorvenDos = KORVEN_DOS_BINARY;

// The board's own user and group, a member of that group, and a user outside it.
constexpr unsigned kBoard = 61001;
constexpr unsigned kGroup = 61000;
constexpr unsigned kMember = 61002;
constexpr unsigned kOutsider = 61003;

constexpr std::string_view kLog = "CALLERS.BBS";
constexpr std::string_view kList = "LASTCALL.BBS";
constexpr std::string_view kChart = "AUSLAST.BBS";
constexpr char kSecretLine[] = "root:secret:0:0::/root:/bin/sh\n";

struct Build {
  const char* Name;
  const std::string* Binary;
};
const Build kBuilds[] = {{"korven", &kKorven}, {"korven-dos", &kKorvenDos}};

struct stat StatusOf(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Runs the function as the user (with the board's group when member), in a child.
int AsUser(unsigned user, bool member, const std::function<int()>& function) {
  pid_t child = ::fork();
  if (child == 0) {
    const gid_t groups[] = {static_cast<gid_t>(kGroup)};
    const gid_t own = static_cast<gid_t>(user);
    if (::setgroups(member ? 1 : 0, groups) != 0 || ::setgid(own) != 0 || ::setuid(user) != 0) ::_exit(126);
    ::_exit(function());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

// What a run left beside the log (a new log, the old log's second name) gives the next
// run calls to put in the log. Planted by a member who may not write the log, such
// files are left alone; the same files of the board's own user are taken.
TEST_F(SharedFolderTest, FilesARunLeftAreTakenOnlyFromTheLogsWriters) {
  const std::string forged = testing::SerialRecord(666, testing::SystemToday());
  for (const Build& build : kBuilds) {
    for (bool planted : {true, false}) {
      testing::WriteFile(In(kLog), log);
      BoardOwns(kLog, 0644);  // only the board's user writes the log
      for (const char* name : {"KRV00001.NEW", "KRV00002.OLD"}) {
        testing::WriteFile(In(name), log + forged);
        ASSERT_EQ(::chown(In(name).c_str(), planted ? kMember : kBoard, kGroup), 0);
        ::chmod(In(name).c_str(), 0664);
      }
      RunResult root = RunAsRoot(build);
      const std::string where = std::string(build.Name) + (planted ? ", planted" : ", the board's");
      EXPECT_EQ(root.ExitCode, 0) << where << ": " << root.ErrorOutput;
      const std::string now = testing::ReadFile(In(kLog));
      EXPECT_EQ(now.find(forged) != std::string::npos, !planted) << where;
      // The board's are used up; of the planted ones the new log goes as any stale new
      // file does, unread, and the second name stays.
      EXPECT_EQ(::access(In("KRV00001.NEW").c_str(), F_OK) == 0, false) << where;
      EXPECT_EQ(::access(In("KRV00002.OLD").c_str(), F_OK) == 0, planted) << where;
      ::unlink(In("KRV00002.OLD").c_str());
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

}  // namespace
}  // namespace korven

namespace korven {
namespace {

// A new screen is written beside the old one under a name anyone may guess. Until it
// has the old screen's access it is the run's alone: a member of the board's group who
// opened it while his group could write it could rewrite the screen ever after.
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
  // Each screen's new file, looked at just before it is given the old one's access.
  std::vector<std::string> looked;
  testing::RunOptions options;
  options.Prepare = [&](FaultInjector& faults) {
    for (std::uint64_t occurrence = 1; occurrence <= 2; ++occurrence) {
      faults.AtOperation(Operation::Permissions, occurrence, [&] {
        for (const std::string& name : dir.Names()) {
          if (name.rfind("KRV", 0) != 0 || std::find(looked.begin(), looked.end(), name) != looked.end()) continue;
          looked.push_back(name);
          EXPECT_EQ(StatusOf(dir.Path(name)).st_mode & 077, 0u) << name;
        }
      });
    }
  };
  testing::RunResult result = testing::RunIn(dir, options);
  ::umask(umaskBefore);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_EQ(looked.size(), 2u);
  for (std::string_view screen : {testing::kLoadFile, testing::kLastFile}) {
    EXPECT_NE(dir.Read(screen), "the last run's screen") << screen;
    EXPECT_EQ(StatusOf(dir.Path(screen)).st_mode & 07777, 0664u) << screen;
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
