// SPDX-License-Identifier: MIT
// korven-yardstick: the least work a durable, atomic run can do on a board, as the
// measure a KORVEN run is held against. It reads KORVEN.CFG and the caller log, writes
// both display files with the sizes given (their bytes do not matter here), and replaces
// the log with its surviving records: new file, flush, rename over the log, flush of the
// log's folder. It checks every call but does nothing else: no probes, no console, no
// copy of records appended meanwhile, no permissions, no report logic.
//
// Usage: korven-yardstick LOADSTAT_BYTES LASTCALL_BYTES   (in the board's directory)
//
// Only the C library and the system: a run this short is measured down to the loader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kRecordSize = 128;
constexpr size_t kLoginDateOffset = 72;
constexpr size_t kNewestKept = 21;  // with the last record, the 22 newest survive
constexpr int kDaysKept = 7;
constexpr size_t kPathSize = 256;
constexpr size_t kDisplayLimit = 1 << 16;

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

// Reads the whole file into buffer (at most capacity bytes); returns its length.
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

// The value of a "KEYWORD value" line of the configuration, or fallback.
void ConfigValue(const char* config, const char* keyword, const char* fallback, char* value) {
  std::snprintf(value, kPathSize, "%s", fallback);
  size_t keywordLength = std::strlen(keyword);
  for (const char* line = config; *line != '\0';) {
    if (std::strncmp(line, keyword, keywordLength) == 0 && (line[keywordLength] == ' ' || line[keywordLength] == '\t')) {
      const char* start = line + keywordLength;
      while (*start == ' ' || *start == '\t') ++start;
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

void WriteDisplayFile(const char* path, size_t length) {
  static char bytes[kDisplayLimit];
  if (length > sizeof bytes) length = sizeof bytes;
  int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: korven-yardstick LOADSTAT_BYTES LASTCALL_BYTES\n", stderr);
    return 2;
  }

  static char config[4096];
  int descriptor = ::open("KORVEN.CFG", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) Fail("open", "KORVEN.CFG");
  ReadAll(descriptor, config, sizeof config - 1, "KORVEN.CFG");
  if (::close(descriptor) != 0) Fail("close", "KORVEN.CFG");
  char logPath[kPathSize], loadStatPath[kPathSize], lastCallPath[kPathSize];
  ConfigValue(config, "CALLER", "CALLERS.BBS", logPath);
  ConfigValue(config, "AUSLAST", "AUSLAST.BBS", loadStatPath);
  ConfigValue(config, "LASTCALL", "LASTCALL.BBS", lastCallPath);

  descriptor = ::open(logPath, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) Fail("open", logPath);
  struct stat status{};
  if (::fstat(descriptor, &status) != 0) Fail("status", logPath);
  size_t size = static_cast<size_t>(status.st_size);
  char* log = static_cast<char*>(std::malloc(size + 1));
  if (log == nullptr) Fail("read", logPath);
  size_t length = ReadAll(descriptor, log, size, logPath);
  if (::close(descriptor) != 0) Fail("close", logPath);
  size_t records = length / kRecordSize;
  if (records == 0) return 1;

  WriteDisplayFile(loadStatPath, std::strtoul(argv[1], nullptr, 10));
  WriteDisplayFile(lastCallPath, std::strtoul(argv[2], nullptr, 10));

  // The 22 newest records survive, and further back the last seven days and the first
  // record before them.
  const unsigned oldest = PackedDateBefore(kDaysKept);
  size_t keepFrom = records > kNewestKept ? records - 1 - kNewestKept : 0;
  auto loginDate = [log](size_t index) {
    const unsigned char* word = reinterpret_cast<const unsigned char*>(log + index * kRecordSize + kLoginDateOffset);
    return static_cast<unsigned>(word[0] | word[1] << 8);
  };
  while (keepFrom > 0 && loginDate(keepFrom) > oldest) --keepFrom;

  char temporaryPath[kPathSize + 32];
  const char* slash = std::strrchr(logPath, '/');
  int folderLength = slash == nullptr ? 0 : static_cast<int>(slash - logPath + 1);
  std::snprintf(temporaryPath, sizeof temporaryPath, "%.*s.korven-yardstick-%d.tmp", folderLength, logPath,
                static_cast<int>(::getpid()));
  descriptor = ::open(temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) Fail("create", temporaryPath);
  WriteAll(descriptor, log + keepFrom * kRecordSize, (records - keepFrom) * kRecordSize, temporaryPath);
  if (::fsync(descriptor) != 0) Fail("flush", temporaryPath);
  if (::close(descriptor) != 0) Fail("close", temporaryPath);
  if (::rename(temporaryPath, logPath) != 0) Fail("rename", logPath);

  char folder[kPathSize];
  std::snprintf(folder, sizeof folder, "%.*s", folderLength == 0 ? 1 : folderLength, folderLength == 0 ? "." : logPath);
  descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) Fail("open", folder);
  if (::fsync(descriptor) != 0) Fail("flush", folder);
  if (::close(descriptor) != 0) Fail("close", folder);
  return 0;
}
