// SPDX-License-Identifier: MIT
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <ctime>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "calendar/calendar.h"
#include "driver/run.h"
#include "platform/system.h"

namespace korven::testing {

namespace fs = std::filesystem;

#ifndef _WIN32
// Gives tests a scratch board, two ways to run the program on it, and the records and comparisons
// to judge the outcome. RunIn calls RunKorven inside the test process on a Platform built from
// descriptors, while RunBinary forks and executes a real program. Both put the standard streams in
// MemoryFile descriptors and read them back through ReadDescriptor into a RunResult. Log data
// starts as a TestCall, becomes a CallerRecord in MakeRecord and ends as raw bytes; SerialRecord
// also stamps a number that SerialOf reads back. Descriptors are plain ints, so the code that
// opens one must see it closed.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "korven-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}
#endif

TempDir::~TempDir() {
  // Each filesystem call here reports into this variable instead of throwing, because an exception
  // leaving a destructor would end the whole test program.
  std::error_code ignored;
  // Directories made read-only by a test must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // The iterator enters a directory only on the next increment, so the permissions added here
    // already count when its contents are listed.
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const { WriteFile(Path(name), bytes); }
std::string TempDir::Read(std::string_view name) const { return ReadFile(Path(name)); }
bool TempDir::Exists(std::string_view name) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(Path(name), ignored));
}

std::vector<std::string> TempDir::Names() const { return TempDirNames(path_); }

std::vector<std::string> TempDirNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  // directory_iterator gives names in no particular order; sorting lets tests compare the list
  // with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened gives an empty string, just like an empty file; a test that must
  // tell them apart asks TempDir::Exists.
  bytes << in.rdbuf();
  return bytes.str();
}

std::string TestData(std::string_view name) {
  const std::string path = std::string(KORVEN_TESTDATA) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An empty data file is a valid result, so the check asks whether the stream opened and not
  // whether bytes arrived. ADD_FAILURE does not stop the test, which goes on with the empty
  // string.
  if (!in.is_open() || in.bad()) {
    ADD_FAILURE() << "cannot read the test data file \"" << path << "\"";
    return {};
  }
  return bytes;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  // Binary mode keeps CR LF pairs and other bytes as given on every system; an existing file is
  // replaced, not appended to.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

std::string Visible(std::string_view bytes) {
  std::string out;
  char hex[8];
  for (char c : bytes) {
    // The cast keeps bytes from 80 hex up positive. Where char is signed, 81 hex would otherwise
    // print as FFFFFF81 and overrun the two digits, blank and terminator planned for each byte.
    std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(c));
    out += hex;
  }
  return out;
}

}  // namespace

void CollectStreams(RunResult& result, int input, int output, int errors) {
  // Both reads must come before the closing loop: a MemoryFile has no lasting name, so its content
  // is gone once the last descriptor closes.
  if (output >= 0) result.Output = ReadDescriptor(output);
  result.ErrorOutput = ReadDescriptor(errors);
  for (int descriptor : {input, output, errors}) {
    if (descriptor >= 0) CloseDescriptor(descriptor);
  }
}

// From the start, whatever the descriptor's position.
std::string ReadDescriptor(int descriptor) {
  std::string bytes;
  std::vector<char> buffer(65536);
  while (std::optional<std::size_t> count = system::Read(descriptor, buffer, bytes.size())) {
    if (*count == 0) break;
    bytes.append(buffer.data(), *count);
  }
  return bytes;
}

#ifndef _WIN32

std::uint64_t FileNumber(const std::string& path) {
  struct stat info{};
  // A failed stat marks the test as failed but does not stop it; the zeroed struct then makes the
  // result 0.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// O_DIRECTORY makes the open fail with -1 on anything but a directory, and O_CLOEXEC keeps the
// descriptor out of the programs RunBinary starts.
int OpenDirectory(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void CloseDescriptor(int descriptor) { ::close(descriptor); }

int MemoryFile(std::string_view bytes) {
  int descriptor = -1;
#ifdef MFD_CLOEXEC
  // The descriptor stays -1 both when the macro is absent at build time and when the running
  // kernel refuses the call, so either case falls through to the temporary file.
  descriptor = ::memfd_create("korven-test", MFD_CLOEXEC);
#endif
  if (descriptor < 0) {
    // No memfd_create on this system: an unlinked temporary file serves as well.
    std::string pattern = (fs::temp_directory_path() / "korven-stream-XXXXXX").string();
    // Once unlinked, the file lives only as long as its descriptors. The close-on-exec flag is
    // then set by hand to match the memfd; the copies dup2 makes in RunBinary do not carry that
    // flag.
    descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) std::abort();
    ::unlink(pattern.c_str());
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  }
  // The write leaves the position at the end. Without the rewind after it, a child that reads this
  // descriptor as standard input would meet the end of the file at once.
  if (!bytes.empty() && ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::lseek(descriptor, 0, SEEK_SET);
  return descriptor;
}

bool HasFullDevice() {
  struct stat info{};
  // Asking for a character device keeps an ordinary file of that name from passing as the device.
  return ::stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode);
}

std::string CannotActAsNobody(const std::string& directory) {
  if (::geteuid() != 0) return "needs root to act as the unprivileged user " + std::to_string(kNobody);
  // The switch is tried in a child because a root process that calls setuid cannot get its rights
  // back. The child answers by exit status: 0 when the directory can be entered, 1 when it cannot,
  // 2 when the switch failed.
  pid_t child = ::fork();
  if (child == 0) {
    // Groups and gid go first, since after setuid the process no longer has the right to change
    // them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(::access(directory.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return "cannot switch to the user " + std::to_string(kNobody);
  if (WEXITSTATUS(status) != 0) return "the user " + std::to_string(kNobody) + " cannot reach " + directory;
  return "";
}

RunResult RunBinary(const std::string& binary, const std::string& directory, const BinaryOptions& options) {
  int input = MemoryFile(options.Input);
  int output = options.OutputPath ? -1 : MemoryFile("");
  int errors = MemoryFile("");
  // The unprivileged user may not reach the build folder (a clone in a private home
  // folder): it runs a copy from a temporary folder it can reach.
  std::optional<TempDir> reachable;
  std::string program = binary;
  if (options.AsUser) {
    reachable.emplace();
    ::chmod(reachable->Path().c_str(), 0755);
    program = reachable->Path(fs::path(binary).filename().string());
    fs::copy_file(binary, program);
  }
  // A run whose process number the test is told waits for the test to go on.
  int go[2] = {-1, -1};
  if (options.Started && ::pipe(go) != 0) ADD_FAILURE() << "no pipe for the run to wait on";
  pid_t child = ::fork();
  if (child == 0) {
    if (go[0] >= 0) {
      char byte = 0;
      ::close(go[1]);
      if (::read(go[0], &byte, 1) != 1) ::_exit(126);
      ::close(go[0]);
    }
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    if (options.AsUser) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*options.AsUser) != 0 || ::setuid(*options.AsUser) != 0) ::_exit(126);
    }
    int out = options.OutputPath ? ::open(options.OutputPath->c_str(), O_WRONLY) : output;
    if (out < 0) ::_exit(126);
    ::dup2(input, 0);
    ::dup2(out, 1);
    ::dup2(errors, 2);
    for (int descriptor : options.Closed) ::close(descriptor);
    if (options.FileSizeLimit) {
      rlimit limit{*options.FileSizeLimit, *options.FileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    // The alarm outlives the exec: a run that hangs ends with SIGALRM.
    if (options.AlarmSeconds != 0) ::alarm(options.AlarmSeconds);
    ExecBinary(program, options.Arguments);
    ::_exit(127);
  }
  if (go[0] >= 0) {
    ::close(go[0]);
    options.Started(static_cast<int>(child));
    // The child starts the binary once it reads this byte, or the pipe's end should the
    // write fail.
    const ssize_t sent = ::write(go[1], "", 1);
    static_cast<void>(sent);
    ::close(go[1]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  RunResult result;
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  CollectStreams(result, input, output, errors);
  return result;
}

void ExecBinary(const std::string& binary, const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  // The launcher's words are split at blanks with no quoting, so a word cannot contain a blank. A
  // launcher of "emu -q" gives the arguments emu, -q, the binary, then the binary's own arguments.
  // execvp looks up a name without a slash in PATH.
  if (const char* launcher = std::getenv("KORVEN_TEST_LAUNCHER")) {
    std::istringstream in(launcher);
    for (std::string word; in >> word;) words.push_back(word);
  }
  words.push_back(binary);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so nothing may be added to words from here on: a
  // reallocation would leave them dangling.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
}
#endif  // the POSIX forms; test_support_windows.cc has the Windows ones

RunResult RunIn(const TempDir& dir, const RunOptions& options) {
  int directory = OpenDirectory(dir.Path());
  int input = MemoryFile(options.Input);
  int output = MemoryFile("");
  int errors = options.ErrorOutput ? *options.ErrorOutput : MemoryFile("");
  PlatformOptions platformOptions;
  platformOptions.Profile = options.Profile;
  if (options.ClockSeconds) {
    platformOptions.ClockSeconds = options.ClockSeconds;
  } else {
    platformOptions.FixedDate = options.Today;
  }
  platformOptions.Directory = directory;
  platformOptions.Input = input;
  platformOptions.Output = output;
  platformOptions.ErrorOutput = errors;
  platformOptions.Waits = options.Waits;
  // Acting as the board's user would take the suite's own power away for good; the
  // real programs show that step.
  platformOptions.MayChangeUser = false;
  FaultInjector faults;
  struct Watched : OperationObserver {
    Watched(FaultInjector& inner, const std::function<void(Operation, std::string_view)>& watch)
        : Inner(inner), Watch(watch) {}
    int BeforeOperation(Operation operation, std::string_view name) override {
      Watch(operation, name);
      return Inner.BeforeOperation(operation, name);
    }
    FaultInjector& Inner;
    const std::function<void(Operation, std::string_view)>& Watch;
  } watched(faults, options.Watch);
  platformOptions.Observer = options.Watch ? static_cast<OperationObserver*>(&watched) : &faults;
  Platform platform(platformOptions);
  if (options.Prepare) options.Prepare(faults);
  if (options.FailOperation != 0) faults.InjectFailure(options.FailOperation, options.FailWith);
  for (auto [operation, error] : options.MoreFailures) faults.InjectFailure(operation, error);

  RunResult result;
  try {
    RunKorven(platform, options.Arguments);
  } catch (const RunEnded& end) {
    result.ExitCode = end.ExitCode;
  }
  result.Operations = faults.OperationCount();
  result.Output = ReadDescriptor(output);
  if (!options.ErrorOutput) {
    result.ErrorOutput = ReadDescriptor(errors);
    CloseDescriptor(errors);
  }
  for (int descriptor : {directory, input, output}) CloseDescriptor(descriptor);
  return result;
}

RunAlone::RunAlone(const std::string& log, const std::string& config, Date today) {
  dir.Write("KORVEN.CFG", config);
  dir.Write(kLogFile, log);
  RunOptions options;
  options.Today = today;
  // A run that ends with another code marks the test as failed, but the object is still built and
  // its files can be read.
  EXPECT_EQ(RunIn(dir, options).ExitCode, 0);
}

::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // When one string is the start of the other, the loop stops at the shorter length, and that is
  // the offset reported.
  std::size_t offset = 0;
  while (offset < actual.size() && offset < expected.size() && actual[offset] == expected[offset]) ++offset;
  // The context starts up to 8 bytes before the difference and covers at most 24 bytes: a
  // difference at offset 20 shows bytes 12 to 35, one at offset 3 starts at 0.
  std::size_t from = offset < 8 ? 0 : offset - 8;
  return ::testing::AssertionFailure() << "bytes differ at offset " << offset << " (actual " << actual.size()
                                       << " bytes, expected " << expected.size() << ")\n  actual   @" << from << ": "
                                       << Visible(actual.substr(std::min(from, actual.size()), 24)) << "\n  expected @"
                                       << from << ": " << Visible(expected.substr(std::min(from, expected.size()), 24));
}

Date SystemToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  ::localtime_s(&local, &now);
#else
  ::localtime_r(&now, &local);
#endif
  // tm counts months from 0 and years from 1900, so 11 and 126 become December 2026.
  return {static_cast<std::uint16_t>(local.tm_mday), static_cast<std::uint16_t>(local.tm_mon + 1),
          static_cast<std::uint16_t>(local.tm_year + 1900)};
}

// The sign of days picks the loop that runs; 0 returns the date unchanged. The month must be 1 to
// 12, as it indexes the table of month lengths.
Date DaysBefore(const Date& date, int days) {
  // Walk the calendar a day at a time; test distances are small.
  int day = date.Day, month = date.Month, year = date.Year;
  auto daysIn = [](int m, int y) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(static_cast<std::int16_t>(y)) ? 29 : kDays[m - 1];
  };
  for (; days > 0; --days) {
    // One day back from 1 March 2026 brings day to 0, month to 2 and then day to 28. The month
    // must be settled before its length is looked up.
    if (--day == 0) {
      if (--month == 0) {
        month = 12;
        --year;
      }
      day = daysIn(month, year);
    }
  }
  for (; days < 0; ++days) {
    // One day on from 31 December 2026 makes day 32, which is past 31, so day becomes 1, month 13
    // turns into 1 and the year becomes 2027.
    if (++day > daysIn(month, year)) {
      day = 1;
      if (++month == 13) {
        month = 1;
        ++year;
      }
    }
  }
  return {static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month), static_cast<std::uint16_t>(year)};
}

std::string SerialRecord(std::uint32_t serial, const Date& today, int daysOld) {
  TestCall call;
  call.Name = "Caller " + std::to_string(serial);
  call.Login = call.Logoff = DaysBefore(today, daysOld);
  // Keeps the hour in 0 to 22, so serial 25 logs in at 2:00. With the default login minute of 0,
  // each such call lasts 45 minutes.
  call.LoginHour = static_cast<std::uint16_t>(serial % 23);
  call.LogoffHour = call.LoginHour;
  call.LogoffMinute = 45;
  CallerRecord record = MakeRecord(call);
  // The serial is split into two 16-bit halves, the low one first. Serial 70000 is stored as 4464
  // here and 1 at offset 106; SerialOf must use the same offsets.
  WriteLE16(record.Bytes.data() + 104, static_cast<std::uint16_t>(serial));
  WriteLE16(record.Bytes.data() + 106, static_cast<std::uint16_t>(serial >> 16));
  return std::string(record.Bytes.data(), record.Bytes.size());
}

std::string BoardLog(std::size_t records, std::size_t oldRecords, const Date& today, std::uint32_t firstSerial) {
  std::string log;
  // Ten records with none old get the ages 4, 4, 3, 3, 2, 2, 1, 1, 0, 0 in days. With four old
  // ones, the first four are 10 days old and the rest keep the ages of their positions. The
  // quotient stays below 5, so no age is negative, and no records means no division.
  for (std::size_t i = 0; i < records; ++i) {
    // The newest calls are today's, so that a run a test starts after midnight still
    // finds calls of the day before and prunes the same records.
    int daysOld = i < oldRecords ? 10 : static_cast<int>(4 - i * 5 / records);
    log += SerialRecord(firstSerial + static_cast<std::uint32_t>(i), today, daysOld);
  }
  return log;
}

std::uint32_t SerialOf(std::string_view record) {
  return ReadLE16(record.data() + 104) | static_cast<std::uint32_t>(ReadLE16(record.data() + 106)) << 16;
}

std::vector<std::uint32_t> SerialsOf(std::string_view log) {
  std::vector<std::uint32_t> serials;
  // A shorter piece at the end of the log is not counted as a record.
  for (std::size_t offset = 0; offset + kRecordSize <= log.size(); offset += kRecordSize) {
    serials.push_back(SerialOf(log.substr(offset, kRecordSize)));
  }
  return serials;
}

HourMinutes WorkedExampleMinutes() {
  HourMinutes minutes{};
  // Indexed by hour of the day; hours not set here stay 0. Hour 10 can hold more than 60 minutes
  // because the two lines add up.
  minutes[0] = 25;
  minutes[9] = 10;
  minutes[10] = 75;
  minutes[11] = 20;
  minutes[23] = 15;
  return minutes;
}

int WorkedExampleTopRow(int hour) {
  // A cell fills when the minutes pass 6 minutes a row: hour 10's 75 minutes fill 12 rows.
  switch (hour) {
    // Two lines give 120 minutes an hour over 20 rows, hence 6 a row, rounded down: 25 minutes
    // fill 4 rows, 10 fill 1, 20 fill 3 and 15 fill 2.
    case 0: return 4;
    case 9: return 1;
    case 10: return 12;
    case 11: return 3;
    case 23: return 2;
    default: return 0;
  }
}

const std::vector<HeaderColumn> kListHeaderColumns = {{"Pos", 1},  {"Name:", 5}, {"CallIn:", 36}, {"LogOff:", 56},
                                                      {"Down", 67}, {"Up", 73},   {"Task", 76}};

const std::string kGermanBanner =
    " KORVEN, eine LastCaller und Auslastungsstatistik f\x81r Maximus \n KORVEN 1.0 - freeware for sysops \n\n";
const std::string kEnglishBanner =
    " KORVEN, a LastCaller and Frequenzystatistic for Maximus \n KORVEN 1.0 - freeware for sysops \n\n";

// Task and the transfer sizes keep TestCall's defaults; a test that needs others sets them on the
// result.
TestCall Call(Date login, int loginHour, int loginMinute, Date logoff, int logoffHour, int logoffMinute,
              std::string name) {
  TestCall call;
  call.Name = std::move(name);
  call.Login = login;
  call.LoginHour = static_cast<std::uint16_t>(loginHour);
  call.LoginMinute = static_cast<std::uint16_t>(loginMinute);
  call.Logoff = logoff;
  call.LogoffHour = static_cast<std::uint16_t>(logoffHour);
  call.LogoffMinute = static_cast<std::uint16_t>(logoffMinute);
  return call;
}

CallerRecord MakeRecord(const TestCall& call) {
  CallerRecord record;
  record.SetCallerName(call.Name);
  record.SetLogin(PackDate(call.Login.Day, call.Login.Month, call.Login.Year), PackTime(call.LoginHour, call.LoginMinute));
  record.SetLogoff(PackDate(call.Logoff.Day, call.Logoff.Month, call.Logoff.Year),
                   PackTime(call.LogoffHour, call.LogoffMinute));
  record.SetTaskNumber(call.Task);
  record.SetUploadKb(call.UploadKb);
  record.SetDownloadKb(call.DownloadKb);
  return record;
}

std::string RecordBytes(const TestCall& call) {
  CallerRecord record = MakeRecord(call);
  // The length is passed along because a record may contain zero bytes, at which a plain C string
  // would end.
  return std::string(record.Bytes.data(), record.Bytes.size());
}

std::string StandardConfig(std::string_view boxName, int tasks) {
  // Lines end in CR LF. The CALLER line names kLogFile, the file RunAlone writes its log to, so
  // the two must stay the same.
  std::string config = "; KORVEN test board\r\nSYSOP Test Sysop\r\nBOXNAME ";
  config.append(boxName).append("\r\nCALLER ").append(kLogFile).append("\r\nAUSLAST ").append(kLoadFile);
  config.append("\r\nLASTCALL ").append(kLastFile).append("\r\nTASK ").append(std::to_string(tasks)).append("\r\n");
  return config;
}

PlatformOn::PlatformOn(const TempDir& dir, BuildProfile profile)
    : directory_(OpenDirectory(dir.Path())), errors_(MemoryFile()) {
  PlatformOptions options;
  options.Profile = profile;
  options.Directory = directory_;
  options.ErrorOutput = errors_;
  options.Observer = &faults_;
  // The platform is built last, once the descriptors and the observer it is given exist. It is
  // handed the address of faults_, one reason why this class cannot be copied.
  platform_.emplace(options);
}

PlatformOn::~PlatformOn() {
  // The platform goes first, while its descriptors are still open; left to the member's own
  // destruction, it would outlive them.
  platform_.reset();
  CloseDescriptor(directory_);
  CloseDescriptor(errors_);
}

std::string PlatformOn::ErrorOutput() const { return ReadDescriptor(errors_); }

}  // namespace korven::testing

namespace korven::testing {
#ifndef _WIN32
int RunAsNobody(int (*function)(const std::string&), const std::string& argument) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(255);
    ::_exit(function(argument));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}
#endif
std::string JournalBytes(const std::string& calls, std::uint64_t survivorsFrom, const std::vector<std::string>& batches,
                         std::optional<std::uint64_t> version) {
  auto checksum = [](std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325u) {
    for (char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3u;
    }
    return hash;
  };
  auto put = [](std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  std::string out = version ? "KORVEN journal\n" : "KORVEN rewrite in place\n";
  if (version) put(out, *version);
  put(out, survivorsFrom);
  put(out, calls.size());
  put(out, checksum(calls, checksum(out)));
  out += calls;
  for (const std::string& batch : batches) {
    put(out, batch.size());
    put(out, checksum(batch));
    out += batch;
  }
  return out;
}

}  // namespace korven::testing
