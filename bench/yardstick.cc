// SPDX-License-Identifier: MIT
// korven-yardstick: the least work a durable, atomic run on a board can do, as the
// measure a KORVEN run is held against. It does what a KORVEN run must do, the cheapest
// way this system allows, and nothing else:
//
//   the banner on the console; KORVEN.CFG; the lock in the log's folder; the display
//   files' probe (each created empty); the log opened once and mapped (read into
//   page-aligned memory when it has other names and is rewritten in its own file, which
//   then needs it to itself); the reports' scans of the log (the first recent call, the
//   minutes of yesterday's calls, the newest calls not hidden by HIDE); both display
//   files written with the sizes given (their bytes do not matter here); the prune walk.
//   Then, when records are dropped, either a new file with the log's mode (and owner,
//   when it differs), the survivors written, a look for appended records, flush, rename
//   over the log, a look at the old file, flush of the folder; or, for a log with other
//   names, the survivors written over its front, a look, the cut, flush.
//
// No error line is worth more than its errno here: a failed step ends the run with 1.
//
// Usage: korven-yardstick CONSOLE_BYTES LOADSTAT_BYTES LASTCALL_BYTES   (in the board's directory)
//
// Only the C library and the system, linked statically where it can be: a run this
// short is measured down to the loader.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kRecordSize = 128;
constexpr size_t kCapacity = 8001;
constexpr size_t kNameSize = 36;
constexpr size_t kLoginDateOffset = 72;
constexpr size_t kLogoffDateOffset = 76;
constexpr size_t kNewestKept = 21;  // with the last record, the 22 newest survive
constexpr size_t kListed = 20;
constexpr int kDaysKept = 7;
constexpr size_t kPathSize = 256;
constexpr size_t kDisplayLimit = 1 << 16;
constexpr size_t kHiddenLimit = 16;
constexpr size_t kPage = 4096;

[[noreturn]] void Fail(const char* operation, const char* path) {
  std::fprintf(stderr, "korven-yardstick: %s \"%s\": %s\n", operation, path, std::strerror(errno));
  std::exit(1);
}

void WriteAll(int descriptor, const char* bytes, size_t length, const char* path) {
  while (length > 0) {
    ssize_t written = ::write(descriptor, bytes, length);
    if (written <= 0) Fail("write", path);
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteAllAt(int descriptor, const char* bytes, size_t length, off_t offset, const char* path) {
  while (length > 0) {
    ssize_t written = ::pwrite(descriptor, bytes, length, offset);
    if (written <= 0) Fail("write", path);
    bytes += written;
    offset += written;
    length -= static_cast<size_t>(written);
  }
}

size_t ReadAll(int descriptor, char* buffer, size_t capacity, const char* path) {
  size_t filled = 0;
  while (filled < capacity) {
    ssize_t count = ::read(descriptor, buffer + filled, capacity - filled);
    if (count < 0) Fail("read", path);
    if (count == 0) break;
    filled += static_cast<size_t>(count);
  }
  return filled;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The values of "KEYWORD value" lines: the first line's for a path (or fallback), every
// line's for HIDE (the rest of the line, upper-cased, its words joined by single blanks).
void ConfigValue(const char* config, const char* keyword, const char* fallback, char* value) {
  std::snprintf(value, kPathSize, "%s", fallback);
  size_t keywordLength = std::strlen(keyword);
  for (const char* line = config; *line != '\0';) {
    if (std::strncmp(line, keyword, keywordLength) == 0 && IsBlank(line[keywordLength])) {
      const char* start = line + keywordLength;
      while (IsBlank(*start)) ++start;
      size_t length = std::strcspn(start, " \t\r\n");
      if (length < kPathSize) {
        std::memcpy(value, start, length);
        value[length] = '\0';
      }
      return;
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
}

size_t HiddenNames(const char* config, char (*names)[kPathSize]) {
  size_t count = 0;
  for (const char* line = config; *line != '\0' && count < kHiddenLimit;) {
    const char* end = line + std::strcspn(line, "\r\n");
    if (end - line > 5 && std::strncmp(line, "HIDE", 4) == 0 && IsBlank(line[4])) {
      size_t length = 0;
      for (const char* c = line + 4; c < end && length + 2 < kPathSize; ++c) {
        if (*c == ' ') {
          if (length > 0 && names[count][length - 1] != ' ') names[count][length++] = ' ';
        } else {
          names[count][length++] = *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 32) : *c;
        }
      }
      while (length > 0 && names[count][length - 1] == ' ') --length;
      names[count][length] = '\0';
      if (length > 0) ++count;
    }
    line = *end == '\0' ? end : end + 1;
  }
  return count;
}

// The name field (up to its first NUL) is the hidden name: the words joined by single
// blanks, a to z in either case.
bool SameName(const char* field, const char* hidden) {
  size_t i = 0;
  while (i < kNameSize && field[i] == ' ') ++i;
  for (;;) {
    while (i < kNameSize && field[i] != ' ' && field[i] != '\0') {
      char c = field[i] >= 'a' && field[i] <= 'z' ? static_cast<char>(field[i] - 32) : field[i];
      if (c != *hidden++) return false;
      ++i;
    }
    while (i < kNameSize && field[i] == ' ') ++i;
    if (i == kNameSize || field[i] == '\0') return *hidden == '\0';
    if (*hidden++ != ' ') return false;
  }
}

void CreateEmpty(const char* path) {
  int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0 || ::close(descriptor) != 0) Fail("create", path);
}

void WriteDisplayFile(const char* path, size_t length) {
  static char bytes[kDisplayLimit];
  if (length > sizeof bytes) length = sizeof bytes;
  int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) Fail("create", path);
  WriteAll(descriptor, bytes, length, path);
  if (::close(descriptor) != 0) Fail("close", path);
}

// The board's packed date (day, month, year since 1980 in bits 0-4, 5-8, 9-15) of the
// day that lies days before today; packed dates order as the days do.
unsigned PackedDateBefore(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  local.tm_mday -= days;
  local.tm_hour = 12;
  std::mktime(&local);
  return static_cast<unsigned>(local.tm_mday) | static_cast<unsigned>(local.tm_mon + 1) << 5 |
         static_cast<unsigned>(local.tm_year + 1900 - 1980) << 9;
}

unsigned Word(const char* log, size_t index, size_t offset) {
  const unsigned char* word = reinterpret_cast<const unsigned char*>(log + index * kRecordSize + offset);
  return static_cast<unsigned>(word[0] | word[1] << 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: korven-yardstick CONSOLE_BYTES LOADSTAT_BYTES LASTCALL_BYTES\n", stderr);
    return 2;
  }
  static char banner[1024];
  size_t bannerLength = std::strtoul(argv[1], nullptr, 10);
  std::memset(banner, ' ', sizeof banner);
  WriteAll(1, banner, bannerLength < sizeof banner ? bannerLength : sizeof banner, "standard output");

  static char config[4096];
  int descriptor = ::open("KORVEN.CFG", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) Fail("open", "KORVEN.CFG");
  ReadAll(descriptor, config, sizeof config - 1, "KORVEN.CFG");
  if (::close(descriptor) != 0) Fail("close", "KORVEN.CFG");
  char logPath[kPathSize], loadStatPath[kPathSize], lastCallPath[kPathSize];
  static char hidden[kHiddenLimit][kPathSize];
  ConfigValue(config, "CALLER", "CALLERS.BBS", logPath);
  ConfigValue(config, "AUSLAST", "AUSLAST.BBS", loadStatPath);
  ConfigValue(config, "LASTCALL", "LASTCALL.BBS", lastCallPath);
  size_t hiddenCount = HiddenNames(config, hidden);

  const char* slash = std::strrchr(logPath, '/');
  int folderLength = slash == nullptr ? 0 : static_cast<int>(slash - logPath + 1);
  char lockPath[kPathSize + 16];
  std::snprintf(lockPath, sizeof lockPath, "%.*sKORVEN.LCK", folderLength, logPath);
  int lock = ::open(lockPath, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0444);
  if (lock < 0) Fail("open", lockPath);
  if (::flock(lock, LOCK_EX) != 0) Fail("lock", lockPath);

  CreateEmpty(loadStatPath);
  CreateEmpty(lastCallPath);

  // The log, opened once for reading and writing: that it can be is the probe.
  int log = ::open(logPath, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (log < 0) Fail("open", logPath);
  struct stat status{};
  if (::fstat(log, &status) != 0) Fail("status", logPath);
  size_t size = static_cast<size_t>(status.st_size);
  if (!S_ISREG(status.st_mode) || size == 0 || size % kRecordSize != 0 || size > kCapacity * kRecordSize) {
    errno = EINVAL;
    Fail("read", logPath);
  }
  const bool inPlace = status.st_nlink > 1;
  const char* bytes;
  if (inPlace) {
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED) Fail("read", logPath);
    if (ReadAll(log, static_cast<char*>(pages), size, logPath) != size) Fail("read", logPath);
    bytes = static_cast<const char*>(pages);
  } else {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, log, 0);
    if (mapped == MAP_FAILED) Fail("read", logPath);
    bytes = static_cast<const char*>(mapped);
  }
  const size_t records = size / kRecordSize;
  const size_t last = records - 1;

  // The load statistic is due when the oldest call is two days old or older: the first
  // call that ended yesterday or later, and the minutes of the calls from there on.
  const unsigned yesterday = PackedDateBefore(1);
  unsigned long minutes = 0;
  if (Word(bytes, 0, kLoginDateOffset) < yesterday) {
    size_t first = 0;
    while (first < records && Word(bytes, first, kLogoffDateOffset) < yesterday) ++first;
    for (size_t index = first; index < records; ++index) {
      if (Word(bytes, index, kLoginDateOffset) != yesterday) continue;
      minutes += Word(bytes, index, kLogoffDateOffset + 2) - Word(bytes, index, kLoginDateOffset + 2);
    }
    WriteDisplayFile(loadStatPath, std::strtoul(argv[2], nullptr, 10) + (minutes == 0xFFFFFFFFul));
  }
  // The newest calls that no HIDE name hides.
  size_t shown = 0;
  for (size_t index = records; index-- > 0 && shown < kListed;) {
    bool hide = false;
    for (size_t h = 0; h < hiddenCount && !hide; ++h) hide = SameName(bytes + index * kRecordSize, hidden[h]);
    if (!hide) ++shown;
  }
  WriteDisplayFile(lastCallPath, std::strtoul(argv[3], nullptr, 10) + (shown > kListed));

  const unsigned oldest = PackedDateBefore(kDaysKept);
  size_t keepFrom = last > kNewestKept ? last - kNewestKept : 0;
  while (keepFrom > 0 && Word(bytes, keepFrom, kLoginDateOffset) > oldest) --keepFrom;
  if (keepFrom == 0) return 0;
  const char* surviving = bytes + keepFrom * kRecordSize;
  const size_t length = (records - keepFrom) * kRecordSize;

  if (inPlace) {
    WriteAllAt(log, surviving, length, 0, logPath);
    if (::fstat(log, &status) != 0) Fail("status", logPath);
    if (::ftruncate(log, static_cast<off_t>(length)) != 0) Fail("truncate", logPath);
    if (::fsync(log) != 0) Fail("flush", logPath);
    if (::close(log) != 0) Fail("close", logPath);
    return 0;
  }

  char temporaryPath[kPathSize + 32];
  std::snprintf(temporaryPath, sizeof temporaryPath, "%.*sKRV%05d.TMP", folderLength, logPath,
                static_cast<int>(::getpid() % 100000));
  int temporary = ::open(temporaryPath, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (temporary < 0) Fail("create", temporaryPath);
  if ((status.st_uid != ::geteuid() || status.st_gid != ::getegid()) && ::fchown(temporary, status.st_uid, status.st_gid) != 0) {
    Fail("set permissions", temporaryPath);
  }
  if (::fchmod(temporary, status.st_mode & 07777) != 0) Fail("set permissions", temporaryPath);
  WriteAll(temporary, surviving, length, temporaryPath);
  if (::fstat(log, &status) != 0) Fail("status", logPath);
  if (::fsync(temporary) != 0) Fail("flush", temporaryPath);
  if (::rename(temporaryPath, logPath) != 0) Fail("rename", logPath);
  if (::fstat(log, &status) != 0) Fail("status", logPath);
  if (::close(temporary) != 0) Fail("close", logPath);
  ::close(log);

  char folder[kPathSize];
  std::snprintf(folder, sizeof folder, "%.*s", folderLength == 0 ? 1 : folderLength, folderLength == 0 ? "." : logPath);
  descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) Fail("open", folder);
  if (::fsync(descriptor) != 0) Fail("flush", folder);
  if (::close(descriptor) != 0) Fail("close", folder);
  return 0;
}
