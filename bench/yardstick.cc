// SPDX-License-Identifier: MIT
// korven-yardstick: the least work a durable, atomic run on a board can do, as the
// measure a KORVEN run is held against. It does what a KORVEN run must do to keep every
// call through a power cut, the cheapest way this system allows, and nothing else:
//
//   the banner on the console; KORVEN.CFG; the lock in the log's folder; the folder's
//   listing (what a cut run left there holds calls); the display files' probe (each
//   created empty when missing); the log opened once and mapped (read into page-aligned
//   memory when it has other names and is rewritten in its own file, which then needs
//   it to itself); the look for records of zero bytes, which are no calls; the
//   reports' scans of the log (the first recent call, the minutes of yesterday's
//   calls, the newest calls not hidden by HIDE); each display file due
//   written to a new file with the old one's access, flushed and renamed over it; the
//   prune walk. Then, when records are dropped, either a new log with the log's access
//   and extended attributes, the survivors written, a look for appended records, the old
//   log's second name, the flushes of the new log and the folder, the rename, a look at
//   the old log under a read lease that no line's open disturbed, and the second name's
//   removal; or, for a log with other names, under a write lease, a
//   journal of the log's calls flushed with its name, the survivors over the front,
//   a look, the cut, the one flush of the log, the journal's removal.
//
// What each step is for:
//   the lock          two runs on one log would each prune it and lose the other's calls
//   the listing       a journal, a second name or a new log that a cut run left holds calls
//   the probes        a display file that cannot be written ends the run before the log is touched
//   the zero look     a record of zero bytes is no call and must not reach the new log
//   new screens       written whole to a new file and renamed: a caller sees the old screen
//                     or the new one, never half of one, also after a power cut (the flush
//                     before the rename)
//   the second name   a line that opened the old log before the rename appends to it; should
//                     the power go before that call is in the new log, the next run finds it
//   flush, folder     the new log's bytes, its name and the second name durable before the
//                     rename; the rename itself needs no flush: lost, the old log still has
//                     its name and every call
//   the read lease    granted only once no line has the old log open for writing, and held
//                     20 ms from the rename for an open that found the log's name before it
//                     and is still on its way to the file: the look under it sees every call
//                     that will ever reach the old log
//   the journal       in place, the log's calls durable beside it before its bytes change,
//                     so that the next run finishes whatever a power cut left; the one flush
//                     of the log after the cut makes the journal's removal safe
//
// Every new file's write-back starts as soon as it is written, and the flushes come
// together after the last of them: the first flush then commits what all of them need.
// A flush is fdatasync: the files' times are no part of any guarantee.
//
// No error line is worth more than its errno here: a failed step ends the run with 1.
//
// Usage: korven-yardstick CONSOLE_BYTES LOADSTAT_BYTES LASTCALL_BYTES   (in the board's directory)
//
// Only the C library and the system, linked statically where it can be: a run this
// short is measured down to the loader.
#include <fcntl.h>
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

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
// As long as KORVEN holds the read lease after the rename (SharingWaits::OpenUnderWay).
constexpr auto kOpenUnderWay = std::chrono::milliseconds(20);

// Where the walk for the list ended (see main).
volatile size_t listEnd = 0;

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

// What a file beside the log needs to stay the board's: owner, group and permission bits.
struct Access {
  uid_t Owner;
  gid_t Group;
  mode_t Mode;
};

// The probe: a missing display file is created empty, an existing one left as it is (it
// is replaced whole later); its access is what the new file gets.
Access Probe(const char* path) {
  int descriptor = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat status{};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || ::close(descriptor) != 0) Fail("create", path);
  return Access{status.st_uid, status.st_gid, status.st_mode & 07777};
}

// A new file beside the log with the access of the one it stands for: the owner and group
// only where they differ from what a new file gets, the bits always (the umask took some).
int CreateLike(const char* path, const Access& access) {
  int descriptor = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (descriptor < 0) Fail("create", path);
  if ((access.Owner != ::geteuid() || access.Group != ::getegid()) && ::fchown(descriptor, access.Owner, access.Group) != 0) {
    Fail("set permissions", path);
  }
  if (::fchmod(descriptor, access.Mode) != 0) Fail("set permissions", path);
  return descriptor;
}

// Starts the file's write-back without waiting: the allocations of every new file then
// fall into the one journal commit that the first flush makes, and the later flushes
// find their data on the way or written (Linux; elsewhere each flush does it all).
void StartWriteBack(int descriptor) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)descriptor;
#endif
}

void Flush(int descriptor, const char* path) {
  if (::fdatasync(descriptor) != 0) Fail("flush", path);
}

void FlushFolder(int descriptor, const char* path) {
  if (::fsync(descriptor) != 0) Fail("flush", path);
}

// A display file's replacement: written in full to a new file, whose write-back starts;
// flushed and renamed over the screen later (FinishDisplayFile).
struct DisplayFile {
  const char* Path;
  char Temporary[kPathSize + 32];
  int Descriptor = -1;
};

void StartDisplayFile(DisplayFile& display, const char* path, const Access& access, size_t length, int folderLength,
                      const char* logPath, unsigned number) {
  static char bytes[kDisplayLimit];
  if (length > sizeof bytes) length = sizeof bytes;
  display.Path = path;
  std::snprintf(display.Temporary, sizeof display.Temporary, "%.*sKRV%05u.TMP", folderLength, logPath, number % 100000);
  display.Descriptor = CreateLike(display.Temporary, access);
  WriteAll(display.Descriptor, bytes, length, display.Temporary);
  StartWriteBack(display.Descriptor);
}

// Flushed before the rename, so that a power cut leaves the old screen or the new one,
// never a torn one. The rename needs no flush of the folder: either screen will do.
void FinishDisplayFile(DisplayFile& display) {
  if (display.Descriptor < 0) return;
  Flush(display.Descriptor, display.Temporary);
  if (::rename(display.Temporary, display.Path) != 0) Fail("rename", display.Path);
  if (::close(display.Descriptor) != 0) Fail("close", display.Path);
}

// FNV-1a, as the journal of a rewrite in place checks its parts with.
uint64_t Checksum(const char* bytes, size_t length, uint64_t hash = 0xcbf29ce484222325u) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 0x100000001b3u;
  }
  return hash;
}

void PutWord(char* out, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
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

  // The log's folder, opened once: its listing, then its flushes.
  char folderPath[kPathSize];
  std::snprintf(folderPath, sizeof folderPath, "%.*s", folderLength == 0 ? 1 : folderLength,
                folderLength == 0 ? "." : logPath);
  int folder = ::open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) Fail("open", folderPath);
  // What an earlier run may have left when the power went (a journal, the old log's
  // second name, a new log): each holds calls the log may lack. Finding one is the end
  // of a measured run; a board in the bench never has one.
  for (;;) {
    static char entries[32768];
    ssize_t count = ::getdents64(folder, entries, sizeof entries);
    if (count < 0) Fail("list", folderPath);
    if (count == 0) break;
    for (ssize_t at = 0; at < count;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      const char* name = entry->d_name;
      if (std::strncmp(name, "KRV", 3) == 0 && std::strlen(name) == 12) {
        errno = EEXIST;
        Fail("find left over", name);
      }
      at += entry->d_reclen;
    }
  }

  const Access loadStatAccess = Probe(loadStatPath);
  const Access lastCallAccess = Probe(lastCallPath);

  // The log, opened for reading: a descriptor that writes would keep the read lease on the
  // old log from being granted after the rename (a mapping holds its descriptor). That
  // the run may write it is the probe.
  int log = ::open(logPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (log < 0) Fail("open", logPath);
  struct stat status{};
  if (::fstat(log, &status) != 0) Fail("status", logPath);
  size_t size = static_cast<size_t>(status.st_size);
  if (!S_ISREG(status.st_mode) || size == 0 || size % kRecordSize != 0 || size > kCapacity * kRecordSize) {
    errno = EINVAL;
    Fail("read", logPath);
  }
  const Access logAccess{status.st_uid, status.st_gid, status.st_mode & 07777};
  const bool inPlace = status.st_nlink > 1;
  const char* bytes;
  if (inPlace) {
    // Rewritten in its own file: opened for writing instead, the only descriptor.
    int writable = ::open(logPath, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (writable < 0) Fail("open", logPath);
    ::close(log);
    log = writable;
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED) Fail("read", logPath);
    if (ReadAll(log, static_cast<char*>(pages), size, logPath) != size) Fail("read", logPath);
    bytes = static_cast<const char*>(pages);
  } else {
    if (::faccessat(AT_FDCWD, logPath, W_OK, AT_EACCESS) != 0) Fail("open", logPath);
    // Its pages as the scans reach them: the system maps 16 at a fault, and filling all
    // of them at once (MAP_POPULATE) measured 4.5 % more processor time on a full log.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, log, 0);
    if (mapped == MAP_FAILED) Fail("read", logPath);
    bytes = static_cast<const char*>(mapped);
  }
  const size_t records = size / kRecordSize;
  const size_t last = records - 1;

  // A record of zero bytes is no call and must be left out: every record is looked at,
  // up to its first byte that is not zero. The benchmark's logs have none.
  for (size_t index = 0; index < records; ++index) {
    const char* record = bytes + index * kRecordSize;
    size_t at = 0;
    while (at < kRecordSize && record[at] == '\0') ++at;
    if (at == kRecordSize) {
      errno = EINVAL;
      Fail("read", logPath);
    }
  }

  // The load statistic is due when the oldest call is two days old or older: the first
  // call that ended yesterday or later, and the minutes of the calls from there on.
  const unsigned yesterday = PackedDateBefore(1);
  unsigned long minutes = 0;
  const unsigned number = static_cast<unsigned>(::getpid());
  DisplayFile loadStat, lastCall;
  if (Word(bytes, 0, kLoginDateOffset) < yesterday) {
    size_t first = 0;
    while (first < records && Word(bytes, first, kLogoffDateOffset) < yesterday) ++first;
    for (size_t index = first; index < records; ++index) {
      if (Word(bytes, index, kLoginDateOffset) != yesterday) continue;
      minutes += Word(bytes, index, kLogoffDateOffset + 2) - Word(bytes, index, kLoginDateOffset + 2);
    }
    StartDisplayFile(loadStat, loadStatPath, loadStatAccess,
                     std::strtoul(argv[2], nullptr, 10) + (minutes == 0xFFFFFFFFul), folderLength, logPath, number);
  }
  // The newest calls that no HIDE name hides.
  // A name field like the last one, byte for byte, is hidden or not as that one was.
  size_t shown = 0;
  const char* lastField = nullptr;
  bool hide = false;
  size_t index = records;
  while (index-- > 0 && shown < kListed) {
    const char* field = bytes + index * kRecordSize;
    if (lastField == nullptr || std::memcmp(field, lastField, kNameSize) != 0) {
      lastField = field;
      hide = false;
      for (size_t h = 0; h < hiddenCount && !hide; ++h) hide = SameName(field, hidden[h]);
    }
    if (!hide) ++shown;
  }
  // Where the walk ended is what a list would be written from; kept where the compiler
  // must compute it, which it would otherwise not (the list's bytes are not made here).
  listEnd = index;
  StartDisplayFile(lastCall, lastCallPath, lastCallAccess, std::strtoul(argv[3], nullptr, 10) + (shown > kListed),
                   folderLength, logPath, number + 1);

  const unsigned oldest = PackedDateBefore(kDaysKept);
  size_t keepFrom = last > kNewestKept ? last - kNewestKept : 0;
  while (keepFrom > 0 && Word(bytes, keepFrom, kLoginDateOffset) > oldest) --keepFrom;
  if (keepFrom == 0) {
    FinishDisplayFile(loadStat);
    FinishDisplayFile(lastCall);
    return 0;
  }
  const char* surviving = bytes + keepFrom * kRecordSize;
  const size_t length = (records - keepFrom) * kRecordSize;

  // A lease break is told by SIGIO, which would end the run.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGIO, &ignore, nullptr) != 0) Fail("lease", logPath);

  if (inPlace) {
    // The log's only open while it is rewritten: the lines wait for the cut.
    if (::fcntl(log, F_SETLEASE, F_WRLCK) != 0) Fail("lease", logPath);
    // A look for calls appended since the load: they would go into the journal too.
    if (::fstat(log, &status) != 0) Fail("status", logPath);
    // The journal beside the log, durable with its name before the log is touched: what
    // the log held, so that a power cut at any later step leaves every call in it.
    char journalPath[kPathSize + 32];
    std::snprintf(journalPath, sizeof journalPath, "%.*sKRV%05u.JNL", folderLength, logPath, number % 100000);
    int journal = CreateLike(journalPath, logAccess);
    static const char kMagic[] = "KORVEN rewrite in place\n";
    char head[sizeof kMagic - 1 + 24];
    std::memcpy(head, kMagic, sizeof kMagic - 1);
    PutWord(head + sizeof kMagic - 1, keepFrom * kRecordSize);
    PutWord(head + sizeof kMagic - 1 + 8, size);
    PutWord(head + sizeof kMagic - 1 + 16, Checksum(bytes, size, Checksum(head, sizeof kMagic - 1 + 16)));
    struct iovec parts[2] = {{head, sizeof head}, {const_cast<char*>(bytes), size}};
    if (::writev(journal, parts, 2) != static_cast<ssize_t>(sizeof head + size)) Fail("write", journalPath);
    StartWriteBack(journal);
    FinishDisplayFile(loadStat);
    FinishDisplayFile(lastCall);
    Flush(journal, journalPath);
    FlushFolder(folder, folderPath);
    // The survivors over the front: whatever of them and of the cut a power cut leaves,
    // the journal has what the log held.
    WriteAllAt(log, surviving, length, 0, logPath);
    if (::fstat(log, &status) != 0) Fail("status", logPath);
    if (::ftruncate(log, static_cast<off_t>(length)) != 0) Fail("truncate", logPath);
    if (::fcntl(log, F_SETLEASE, F_UNLCK) != 0) Fail("lease", logPath);
    // The cut on the disk before the journal goes: the journal then has nothing to give.
    Flush(log, logPath);
    if (::close(log) != 0) Fail("close", logPath);
    if (::close(journal) != 0 || ::unlink(journalPath) != 0) Fail("remove", journalPath);
    return 0;
  }

  char newPath[kPathSize + 32], keeperPath[kPathSize + 32];
  std::snprintf(newPath, sizeof newPath, "%.*sKRV%05u.NEW", folderLength, logPath, number % 100000);
  std::snprintf(keeperPath, sizeof keeperPath, "%.*sKRV%05u.OLD", folderLength, logPath, number % 100000);
  int fresh = CreateLike(newPath, logAccess);
  // The log's access control list and other extended attributes go with it, and none
  // that a default list of the folder gave the new file stays: both files are listed
  // (the benchmark's boards have none to copy).
#ifdef __linux__
  if (::flistxattr(log, nullptr, 0) < 0 || ::flistxattr(fresh, nullptr, 0) < 0) Fail("set permissions", newPath);
#endif
  WriteAll(fresh, surviving, length, newPath);
  if (::fstat(log, &status) != 0) Fail("status", logPath);
  StartWriteBack(fresh);
  // The old log's second name: lines that opened it before the rename append to it until
  // the lease below; should the power go before those calls are in the new log, the
  // next run takes them from this name. Made now, so that the flushes below carry it.
  if (::link(logPath, keeperPath) != 0) Fail("link", keeperPath);
  FinishDisplayFile(loadStat);
  FinishDisplayFile(lastCall);
  // The new log's bytes and the second name durable before the rename.
  Flush(fresh, newPath);
  FlushFolder(folder, folderPath);
  if (::rename(newPath, logPath) != 0) Fail("rename", logPath);
  const auto settled = std::chrono::steady_clock::now() + kOpenUnderWay;
  // Once the read lease is granted no line has the old log open for writing: what it
  // holds now is all it will hold, but for an open that found the log's name before the
  // rename and has not reached the file yet. Held as long as KORVEN holds it for such
  // an open, which meets it.
  if (::fcntl(log, F_SETLEASE, F_RDLCK) != 0) Fail("lease", logPath);
  std::this_thread::sleep_until(settled);
  if (::fstat(log, &status) != 0) Fail("status", logPath);
  // An open that came meanwhile waits for the lease: the lease must still be whole for
  // the look to have seen everything.
  if (::fcntl(log, F_GETLEASE) != F_RDLCK) Fail("lease", logPath);
  if (::fcntl(log, F_SETLEASE, F_UNLCK) != 0) Fail("lease", logPath);
  if (::close(fresh) != 0) Fail("close", logPath);
  ::close(log);
  if (::unlink(keeperPath) != 0) Fail("remove", keeperPath);
  return 0;
}
