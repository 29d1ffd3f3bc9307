// SPDX-License-Identifier: MIT
// Helpers shared by KORVEN's tests: temporary directories, whole-run harnesses (in
// process and through the real binaries), caller records and byte comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "callerlog/caller_record.h"
#include "faults.h"
#include "platform/platform.h"
#include "reports/load_statistic.h"

namespace korven::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  std::vector<std::string> Names() const;  // sorted

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// A file of the suite's fixed data (src/driver/testdata), found through the folder the
// build names, wherever the suite was built and runs. One that cannot be read fails the
// test, naming the path, and gives no bytes.
std::string TestData(std::string_view name);
// The names in a directory, sorted.
std::vector<std::string> TempDirNames(const std::string& directory);
void WriteFile(const std::string& path, std::string_view bytes);

// Compares two byte strings and, when they differ, names the first differing offset
// with a little context of each.
::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected);

// The day the tests run on, and the two days before it that the load chart looks at:
// the reported day and the day before that.
constexpr Date kToday{22, 12, 2026};
constexpr Date kReported{21, 12, 2026};
constexpr Date kDayBefore{20, 12, 2026};

struct RunResult {
  int ExitCode = 0;
  std::string Output;       // standard output
  std::string ErrorOutput;  // standard error
  std::uint64_t Operations = 0;
};

struct RunOptions {
  BuildProfile Profile = CheckedBuild();
  Date Today = kToday;
  // When set, the run has no fixed date: its platform's clock reads this time (seconds
  // since 1 January 1970 UTC) and takes it to the local date as it takes the system's.
  std::optional<std::int64_t> ClockSeconds;
  std::vector<std::string_view> Arguments;
  std::string Input;                   // the standard input
  std::uint64_t FailOperation = 0;     // inject a failure at this operation (0: none)
  int FailWith = 5;                    // errno of the injected failure (EIO)
  std::vector<std::pair<std::uint64_t, int>> MoreFailures;  // further operations to fail, with errno
  SharingWaits Waits;
  // Called with the run's fault injection before the run starts, e.g. to add hooks.
  std::function<void(FaultInjector&)> Prepare;
  // Called just before each operation of the run, before any hook of Prepare's, with
  // what a flush flushes.
  std::function<void(Operation, std::string_view)> Watch;
  // When set, the run's error output goes to this descriptor (left open) rather than
  // into RunResult::ErrorOutput: for a run in a child process that may end at a fault.
  std::optional<int> ErrorOutput;
};

// Runs KORVEN in process with the directory as its current directory.
RunResult RunIn(const TempDir& dir, const RunOptions& options = {});


// Runs a real binary with the directory as current directory. The standard input is
// the given bytes; standard output and error are captured unless outputPath is set, in
// which case the standard output goes to that file. With asUser the child drops to
// that uid and gid first. A run killed by a signal reports 128 + the signal's number.
struct BinaryOptions {
  std::vector<std::string> Arguments;
  std::string Input;
  std::optional<std::string> OutputPath;
  std::optional<unsigned> AsUser;
  std::vector<int> Closed;                      // descriptors the child closes before it starts the binary
  std::optional<std::uint64_t> FileSizeLimit;   // the child's RLIMIT_FSIZE, in bytes
  unsigned AlarmSeconds = 0;                    // when set, a run still going after this long is killed by SIGALRM
  // When set, called with the run's process number before the binary starts in it (POSIX).
  std::function<void(int process)> Started;
};
RunResult RunBinary(const std::string& binary, const std::string& directory, const BinaryOptions& options = {});
// Replaces this process with the binary and its arguments. When KORVEN_TEST_LAUNCHER
// names a command (words separated by blanks, for example an emulator for a suite built
// for another machine), the binary is run through it. Returns only when that failed.
void ExecBinary(const std::string& binary, const std::vector<std::string>& arguments);

// The uid and gid of an unprivileged account for permission tests.
constexpr unsigned kNobody = 65534;

// Why a test cannot act as that account on the directory: only root can switch to it,
// and it must reach the directory. Empty when it can; the test skips with the reason:
//   if (std::string why = CannotActAsNobody(dir.Path()); !why.empty()) GTEST_SKIP() << why;
std::string CannotActAsNobody(const std::string& directory);

// A file in memory holding the bytes, positioned at its start, closed on exec.
int MemoryFile(std::string_view bytes = "");
// The whole content of a descriptor's file, read from its start.
std::string ReadDescriptor(int descriptor);
// The number that tells a file from the others on its file system (the inode; on
// Windows, where the C runtime has none, the file index).
std::uint64_t FileNumber(const std::string& path);
// An open directory, for PlatformOptions::Directory; closed with CloseDescriptor.
int OpenDirectory(const std::string& path);
void CloseDescriptor(int descriptor);
// RunBinary's last step: what the binary wrote to the captured streams (an output of -1
// was not captured) into the result, and the streams closed.
void CollectStreams(RunResult& result, int input, int output, int errors);
// Whether the system has /dev/full, the device on which every write fails with ENOSPC.
bool HasFullDevice();

// A platform that works in a temporary folder as a run there would (names taken in that
// folder), with the build's profile and its standard error kept in memory.
class PlatformOn {
 public:
  explicit PlatformOn(const TempDir& dir, BuildProfile profile = CheckedBuild());
  ~PlatformOn();
  PlatformOn(const PlatformOn&) = delete;
  PlatformOn& operator=(const PlatformOn&) = delete;

  Platform& operator*() { return *platform_; }
  Platform* operator->() { return &*platform_; }
  // What the platform wrote to its standard error so far.
  std::string ErrorOutput() const;
  // Counts the platform's operations, fails or acts at the ones a test chooses.
  FaultInjector& Faults() { return faults_; }

 private:
  int directory_ = -1;
  int errors_ = -1;
  FaultInjector faults_;
  std::optional<Platform> platform_;
};

// A caller record with the fields KORVEN reads.
struct TestCall {
  std::string Name = "Sample Caller";
  Date Login = kReported;
  std::uint16_t LoginHour = 10, LoginMinute = 0;
  Date Logoff = kReported;
  std::uint16_t LogoffHour = 10, LogoffMinute = 30;
  std::uint16_t Task = 1;
  std::uint16_t UploadKb = 0;
  std::uint16_t DownloadKb = 0;
};
CallerRecord MakeRecord(const TestCall& call);
// A call from login date and time to logoff date and time.
TestCall Call(Date login, int loginHour, int loginMinute, Date logoff, int logoffHour, int logoffMinute,
              std::string name = "Sample Caller");
std::string RecordBytes(const TestCall& call);
// Today by the system clock, as the real binaries see it.
Date SystemToday();
// A day some days before (negative: after) a date.
Date DaysBefore(const Date& date, int days);

// Records over the ten days up to today, the first oldRecords of them old enough to be
// pruned; each carries its serial number (from firstSerial) in bytes KORVEN does not read.
std::string BoardLog(std::size_t records, std::size_t oldRecords, const Date& today, std::uint32_t firstSerial = 0);
// One call of today with a serial number, as a line appends it.
std::string SerialRecord(std::uint32_t serial, const Date& today, int daysOld = 0);
std::uint32_t SerialOf(std::string_view record);

// A journal as a rewrite in place writes it: the calls of the log it began on, where the
// survivors start among them, and batches moved since. With a version, in the versioned
// form; without, in the first form, which earlier runs left.
std::string JournalBytes(const std::string& calls, std::uint64_t survivorsFrom, const std::vector<std::string>& batches = {},
                         std::optional<std::uint64_t> version = 2);
// The serial numbers of a log's records, in file order.
std::vector<std::uint32_t> SerialsOf(std::string_view log);

// The minutes per hour of the load chart's worked example: four calls on two lines.
HourMinutes WorkedExampleMinutes();
// The highest row (1 to 20) that the hour fills in the worked example's chart on two
// lines; 0 when it fills none.
int WorkedExampleTopRow(int hour);

// The words of the last-callers list's header and the column (from 1) each starts at.
struct HeaderColumn {
  std::string Word;
  std::size_t Column;
};
extern const std::vector<HeaderColumn> kListHeaderColumns;

// The display files' layout in bytes, where the tests look into a file or check its size.
// A line of the title box: the attribute, a corner or bar, 76 columns, a corner or bar,
// clear to the end of the line and CR LF.
constexpr std::size_t kTitleLineLength = 86;
// The title block of a title that fits in its box: 0x0B and the box's three lines.
constexpr std::size_t kTitleBlockLength = 1 + 3 * kTitleLineLength;  // 259
// A row of the load chart: the attribute and the label, 24 hours' cells, the line end.
constexpr std::size_t kChartRowLength = 277;
// Where a chart row's first cell starts in the row: after the attribute and the label's
// five columns.
constexpr std::size_t kChartFirstCell = 9;
// An hour's cell in a chart row: the attribute and two characters, then the column
// separator's attribute and character.
constexpr std::size_t kChartCellLength = 11;
// Where the chart's first row (100 %) starts: after 0x0C and the title block.
constexpr std::size_t kChartStart = 1 + kTitleBlockLength;
// A load-statistic file whose title fits in its box: 0x0C, the title block, the 20
// rows, the axis, the legend and the trailer.
constexpr std::size_t kLoadFileLength = 5973;
// The last-callers list's header, without its attribute and line end.
constexpr std::size_t kListHeaderLength = 79;
// Where the last-callers list's first line starts: after 0x0C, the title block of a
// title that fits in its box, and the header line (attribute, header, CR LF).
constexpr std::size_t kListStart = 1 + kTitleBlockLength + 4 + kListHeaderLength + 2;  // 345
// A last-callers file of 20 lines whose sizes and tasks fit in their columns, with a
// title that fits in its box.
constexpr std::size_t kFullListFileLength = 2070;

// The banner every run starts with, in German and in English.
extern const std::string kGermanBanner;
extern const std::string kEnglishBanner;

// The display-file and log names the standard test configuration uses.
constexpr std::string_view kLoadFile = "AUSLAST.BBS";
constexpr std::string_view kLastFile = "LASTCALL.BBS";
constexpr std::string_view kLogFile = "CALLERS.BBS";
std::string StandardConfig(std::string_view boxName = "Test Box", int tasks = 2);

// The files a run alone leaves on a board of this log and configuration, on that day.
struct RunAlone {
  explicit RunAlone(const std::string& log, const std::string& config = StandardConfig(), Date today = kToday);
  std::string Read(std::string_view name) const { return dir.Read(name); }
  TempDir dir;
};

}  // namespace korven::testing

namespace korven::testing {
// Runs the function in a child process that has dropped to the unprivileged account, so
// that permission bits stop it even when the tests run as root; its result is the
// child's exit status (255 when the drop failed).
int RunAsNobody(int (*function)(const std::string&), const std::string& argument);
}  // namespace korven::testing
