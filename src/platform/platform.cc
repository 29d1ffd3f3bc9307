/*
 * Carries out the run's console, file and clock requests with POSIX calls and turns failures into
 * error lines and exit codes. A counted operation first passes through Injected, which numbers it,
 * runs the hooks waiting for it and may fail it before the system sees it. The cause of a failure
 * travels in errno to ReportFailure, which either returns, so that the caller answers with its
 * failure value, or ends the run by throwing RunEnded. File objects own their descriptors,
 * standard streams excepted. The counters, hooks and planned failures are changed without a lock,
 * so one thread at a time may use a Platform.
 */
#include "platform/platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "textutil/cp437.h"

namespace korven {

namespace {

// An empty path stands for a standard stream; these names take its place in error lines.
constexpr std::string_view kStandardInput = "standard input";
constexpr std::string_view kStandardOutput = "standard output";

// The first of the three variables that is set and not empty decides alone: with LC_ALL=C and
// LANG=en_US.UTF-8 the answer is false.
bool LocaleIsUtf8() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = std::getenv(name);
    if (value != nullptr && *value != '\0') break;
  }
  // Null here means that LANG, the last one asked, is unset; a LANG that is set but empty goes on
  // and matches nothing below.
  if (value == nullptr) return false;
  std::string text(value);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

// The casts even out field types that differ between systems, such as the signed st_size and the
// width of st_nlink.
FileStatus FromStat(const struct stat& info) {
  FileStatus status;
  status.Device = info.st_dev;
  status.Inode = info.st_ino;
  status.Size = static_cast<std::uint64_t>(info.st_size);
  status.Mode = info.st_mode;
  status.Owner = info.st_uid;
  status.Group = info.st_gid;
  status.Links = static_cast<std::uint64_t>(info.st_nlink);
  return status;
}

// Writes all of bytes to a descriptor; false with errno set when the system stops short.
bool WriteFully(int descriptor, std::string_view bytes, std::optional<std::uint64_t> offset) {
  // The system may take fewer bytes than offered, so the rest is offered again: if 4 of 10 bytes
  // at offset 100 are taken, the next round writes 6 at 104. Empty input succeeds without a system
  // call.
  while (!bytes.empty()) {
    ssize_t written = offset ? ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                             : ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A count of 0 sets no errno; without a value of its own here, the loop could spin forever or
    // the caller would report a stale error.
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (offset) *offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Makes a file's data durable. On macOS fsync only hands the data to the drive, which
// may keep it in its cache; F_FULLFSYNC has the drive write it out. Where a file system
// does not take F_FULLFSYNC, fsync is what is left.
bool SyncToDisk(int descriptor) {
#ifdef F_FULLFSYNC
  if (::fcntl(descriptor, F_FULLFSYNC) == 0) return true;
#endif
  return ::fsync(descriptor) == 0;
}

}  // namespace

std::string_view OperationName(Operation operation) {
  switch (operation) {
    case Operation::Open: return "open";
    case Operation::Create: return "create";
    case Operation::Read: return "read";
    case Operation::Write: return "write";
    case Operation::Flush: return "flush";
    case Operation::Close: return "close";
    case Operation::Rename: return "rename";
    case Operation::Delete: return "delete";
    case Operation::Status: return "status";
    case Operation::Truncate: return "truncate";
    case Operation::Permissions: return "set permissions";
    case Operation::ReadLink: return "read link";
    case Operation::List: return "list";
    case Operation::Console: return "console write";
    case Operation::Lock: return "lock";
    case Operation::Lease: return "lease";
    case Operation::Pause: return "pause";
  }
  // Reached only by a value outside the enumeration, since each case above returns.
  return "operation";
}

namespace {

// The length of the well-formed, visible UTF-8 sequence at the start of bytes; 0 when
// it is none (a lone byte of 0x80 or more, a C1 control, an invisible format character).
std::size_t VisibleUtf8Length(std::string_view bytes) {
  // Reading through unsigned char keeps bytes of 0x80 and more from turning negative where char is
  // signed. The caller must pass at least one byte, as byte 0 is read before the size is checked.
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // Leads below 0xC2 are continuation bytes or could only begin an overlong form; those above 0xF4
  // would pass U+10FFFF. The size check must come before the loop, which reads up to length bytes.
  if (lead < 0xC2 || lead > 0xF4 || bytes.size() < length) return 0;
  // The shift leaves just the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For C3 A9 the lead gives 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  // Indexed by length, the smallest code that needs that many bytes. E0 82 A9 decodes to 0xA9,
  // below 0x800, and is refused as an overlong spelling of C2 A9.
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Besides controls these are zero-width characters, line separators, direction marks and the
  // byte order mark: printed raw, they could hide, break or reorder part of a name in an error
  // line.
  const bool invisible = code < 0xA0 || (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
                         (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF;
  if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || invisible) return 0;
  return length;
}

}  // namespace

// Gives a name as one line of visible text. Backslashes are doubled, so an escape cannot be
// confused with the same characters in the name itself.
std::string QuotedPath(std::string_view path) {
  std::string quoted;
  quoted.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) {
      if (std::size_t length = VisibleUtf8Length(path.substr(i)); length > 0) {
        quoted.append(path.substr(i, length));
        i += length;
        continue;
      }
    }
    // One byte is consumed before the switch because its cases continue the outer loop. A bad
    // sequence is therefore escaped byte by byte: C3 followed by "A" becomes \xc3A.
    ++i;
    switch (c) {
      case '\\': quoted += "\\\\"; continue;
      case '"': quoted += "\\\""; continue;
      case '\n': quoted += "\\n"; continue;
      case '\r': quoted += "\\r"; continue;
      case '\t': quoted += "\\t"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
      quoted.push_back(static_cast<char>(c));
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      // The high half of the byte comes first: 0x1B gives the digits 1 and b.
      quoted.append({'\\', 'x', kHex[c >> 4], kHex[c & 0xF]});
    }
  }
  return quoted;
}

// The operation matters only for errors not listed here: EIO is kDiskRead on a read, and
// kDiskWrite on anything else, a status or a listing included.
int ErrorNumber(Operation operation, int systemError) {
  switch (systemError) {
    case ENOENT: return error_number::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return error_number::kPathNotFound;
    case EMFILE:
    case ENFILE: return error_number::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST: return error_number::kAccessDenied;
    case EBADF: return error_number::kInvalidHandle;
    case ENOMEM: return error_number::kOutOfMemory;
    default: break;
  }
  return operation == Operation::Read ? error_number::kDiskRead : error_number::kDiskWrite;
}

bool FileStatus::IsRegular() const { return S_ISREG(Mode); }
bool FileStatus::IsSymbolicLink() const { return S_ISLNK(Mode); }

// The source is left with -1, so only one of the two objects closes the descriptor.
File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), stream_(other.stream_), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The file held until now is closed first, or its descriptor would leak. As in the destructor,
    // this close is neither counted nor reported; a caller that must learn of a failure uses
    // Close.
    if (descriptor_ >= 0 && !stream_) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    stream_ = other.stream_;
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() {
  if (descriptor_ >= 0 && !stream_) ::close(descriptor_);
}

Platform::Platform(PlatformOptions options) : options_(std::move(options)) {
  // Decided once for the platform's life. Output sent to a file or a pipe is no terminal, so it
  // keeps its CP437 bytes whatever the locale says.
  utf8Console_ = ::isatty(options_.Output) == 1 && LocaleIsUtf8();
}

Date Platform::Today() const {
  if (options_.FixedDate) return *options_.FixedDate;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_mon counts from 0 and tm_year from 1900: 5 March 2024 arrives as 5, 2 and 124.
  return {static_cast<std::uint16_t>(local.tm_mday), static_cast<std::uint16_t>(local.tm_mon + 1),
          static_cast<std::uint16_t>(local.tm_year + 1900)};
}

// True tells the caller to skip the system call and treat errno as the cause. The counts go up
// before the hooks run, and the failures are looked at last, so a hook can still fail the very
// operation that set it off.
bool Platform::Injected(Operation operation) {
  ++operations_;
  std::size_t kind = static_cast<std::size_t>(operation);
  // The table grows when a kind first occurs, which is why OperationCount answers 0 for an index
  // past its end.
  if (occurrences_.size() <= kind) occurrences_.resize(kind + 1);
  std::uint64_t occurrence = ++occurrences_[kind];
  // By index: an action may add hooks of its own.
  for (std::size_t i = 0; i < hooks_.size(); ++i) {
    if (hooks_[i].Kind == operation && hooks_[i].Occurrence == occurrence) {
      // Copied, because an action that adds a hook may make the vector reallocate and would
      // destroy the function while it runs.
      std::function<void()> action = hooks_[i].Action;
      action();
    }
  }
  for (const auto& [number, systemError] : failures_) {
    if (number == operations_) {
      errno = systemError;
      return true;
    }
  }
  return false;
}

std::uint64_t Platform::OperationCount(Operation operation) const {
  std::size_t kind = static_cast<std::size_t>(operation);
  return kind < occurrences_.size() ? occurrences_[kind] : 0;
}

void Platform::InjectFailure(Operation operation, std::uint64_t occurrence, int systemError) {
  // Turns an occurrence of one kind into a number in the whole run. If the third write is
  // operation 12, the hook runs with operations_ at 12, plans failure 12, and Injected finds it
  // right afterwards.
  AtOperation(operation, occurrence, [this, systemError] { InjectFailure(operations_, systemError); });
}

void Platform::AtOperation(Operation operation, std::uint64_t occurrence, std::function<void()> action) {
  hooks_.push_back({operation, occurrence, std::move(action)});
}

// Numbers start at 1 and run across all kinds of operation. The count only rises, so a number
// already passed has no effect.
void Platform::InjectFailure(std::uint64_t operationNumber, int systemError) {
  failures_.emplace_back(operationNumber, systemError);
}

// Cuts bytes, not characters: under a limit of 8, "DISPLAYFILE" becomes "DISPLAYF". Each call here
// that takes a path must go through this, or creating and deleting the same long path would touch
// different files. Error lines show the path uncut.
std::string Platform::FileName(std::string_view path) const {
  return std::string(path.substr(0, std::min(path.size(), options_.Profile.PathLimit)));
}

void Platform::WriteErrorLine(int errorNumber, Operation operation, std::string_view name,
                              std::string_view reason) const {
  // Built whole and then written, so that the line normally reaches the error output in one piece.
  // This write is not counted as an operation.
  std::string line;
  line.append(options_.Profile.Name).append(": error ").append(std::to_string(errorNumber)).append(": ");
  line.append(OperationName(operation)).append(" \"").append(QuotedPath(name)).append("\": ").append(reason).append("\n");
  // The run is ending already; a failing error channel has nowhere left to report to.
  (void)WriteFully(options_.ErrorOutput, line, std::nullopt);
}

// Throwing instead of exiting lets the destructors on the way up close open files. A handler that
// swallowed RunEnded would let the run go on.
void Platform::EndRun(int exitCode) const { throw RunEnded{exitCode}; }

void Platform::EndWithError(int errorNumber, Operation operation, std::string_view name, std::string_view reason) {
  WriteErrorLine(errorNumber, operation, name, reason);
  // The error number serves as the exit code too.
  EndRun(errorNumber);
}

// Returns for a quiet failure, and for an ordinary one when the profile is not checked; callers
// must then hand back their own failure value. The error comes as an argument, so nothing done
// here can change it by touching errno.
void Platform::ReportFailure(Operation operation, std::string_view name, int systemError, OnFailure onFailure) {
  if (onFailure == OnFailure::Quietly) return;
  if (onFailure == OnFailure::EndInEveryBuild) {
    // The DOS build only learns of the failure when it reads: a read error, 100.
    bool readError = operation == Operation::Read || !options_.Profile.Checked;
    // For a missing file on Open, the checked build ends with kFileNotFound and the other one with
    // kDiskRead.
    EndWithError(readError ? error_number::kDiskRead : ErrorNumber(operation, systemError), operation, name,
                 std::strerror(systemError));
  }
  if (options_.Profile.Checked) EndWithError(ErrorNumber(operation, systemError), operation, name, std::strerror(systemError));
}

void Platform::ConsoleLine(std::string_view text) {
  std::string line = utf8Console_ ? Cp437ToUtf8(text) : std::string(text);
  line.push_back('\n');
  // Either side of the condition leaves its cause in errno. The text and its line end go out
  // together as one operation.
  if (Injected(Operation::Console) || !WriteFully(options_.Output, line, std::nullopt)) ReportFailure(Operation::Console, kStandardOutput, errno);
}

bool CanOpen(Platform& platform, std::string_view path, bool forWriting) {
  if (path.empty()) return true;
  if (platform.Injected(Operation::Open)) return false;
  // Without blocking: a pipe that nobody reads cannot be written and fails at once.
  int flags = (forWriting ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDWR) | O_NONBLOCK;
  // O_NOCTTY keeps a terminal named by the path from becoming the controlling one, and O_CLOEXEC
  // keeps the descriptor from programs started later.
  int descriptor = ::openat(platform.options_.Directory, platform.FileName(path).c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) return false;
  struct stat info{};
  // A file opened to be read must be a file: a pipe or a device would be read forever.
  if (!forWriting && (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(descriptor);
    return false;
  }
  // A planned failure of the close must still close the descriptor, or each such probe would leak
  // one.
  if (platform.Injected(Operation::Close)) {
    ::close(descriptor);
    return false;
  }
  return ::close(descriptor) == 0;
}

File Platform::OpenFile(std::string_view path, int flags, mode_t mode, Operation operation, OnFailure onFailure) {
  File file;
  file.name_ = std::string(path);
  int descriptor = -1;
  // When the failure was planned, the descriptor stays -1 and errno is already set, so both kinds
  // of failure meet in one branch below.
  if (!Injected(operation)) descriptor = ::openat(options_.Directory, FileName(path).c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  // Opened without waiting for the other end of a pipe; reads and writes wait as usual.
  if (descriptor >= 0 && (flags & O_NONBLOCK) != 0) {
    int status = ::fcntl(descriptor, F_GETFL);
    if (status == -1 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) {
      // The close may overwrite errno, and the cause to report is that of fcntl. Setting the
      // descriptor to -1 leads on to the failure branch.
      int saved = errno;
      ::close(std::exchange(descriptor, -1));
      errno = saved;
    }
  }
  if (descriptor < 0) {
    ReportFailure(operation, path, errno, onFailure);
    // The returned file is closed but keeps its name; callers must test IsOpen before using it.
    return file;
  }
  file.descriptor_ = descriptor;
  return file;
}

File Platform::StandardStream(int descriptor, std::string_view name) const {
  File file;
  file.descriptor_ = descriptor;
  // The flag keeps the destructor, move assignment and Close from closing a descriptor that
  // belongs to the surrounding process.
  file.stream_ = true;
  file.name_ = std::string(name);
  return file;
}

File Platform::OpenForReading(std::string_view path, OnFailure onFailure) {
  if (path.empty()) return StandardStream(options_.Input, kStandardInput);
  return OpenFile(path, O_RDONLY | O_NONBLOCK, 0, Operation::Open, onFailure);
}

File Platform::OpenForUpdate(std::string_view path) { return OpenFile(path, O_RDWR, 0, Operation::Open); }

File Platform::Create(std::string_view path) {
  if (path.empty()) return StandardStream(options_.Output, kStandardOutput);
  // With O_NONBLOCK, opening a pipe without a reader fails with ENXIO, which ErrorNumber maps to
  // kDiskWrite.
  return OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666, Operation::Create);
}

File Platform::CreateExclusive(std::string_view path, mode_t mode) {
  File file;
  file.name_ = std::string(path);
  if (Injected(Operation::Create)) return file;
  // O_EXCL makes the check and the creation one step, and refuses even a dangling symbolic link.
  // On Linux, O_APPEND makes pwrite append as well, so WriteAt would not honour its offset on this
  // file.
  file.descriptor_ = ::openat(options_.Directory, FileName(path).c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOCTTY, mode);
  return file;
}

std::optional<std::size_t> Platform::Read(File& file, std::span<char> buffer, OnFailure onFailure) {
  if (!Injected(Operation::Read)) {
    for (;;) {
      ssize_t count = ::read(file.descriptor_, buffer.data(), buffer.size());
      // One successful call is enough: the count may be less than the buffer holds before the end
      // of the file, so only 0 means the end.
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) break;
    }
  }
  ReportFailure(Operation::Read, file.name_, errno, onFailure);
  return std::nullopt;
}

std::optional<std::size_t> Platform::ReadAt(File& file, std::uint64_t offset, std::span<char> buffer) {
  if (!Injected(Operation::Read)) {
    for (;;) {
      ssize_t count = ::pread(file.descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) break;
    }
  }
  ReportFailure(Operation::Read, file.name_, errno);
  return std::nullopt;
}

bool Platform::Write(File& file, std::string_view bytes) {
  // Counts as one operation however many system calls WriteFully needs. After a failure, part of
  // the bytes may already be in the file.
  if (!Injected(Operation::Write) && WriteFully(file.descriptor_, bytes, std::nullopt)) return true;
  ReportFailure(Operation::Write, file.name_, errno);
  return false;
}

bool Platform::WriteAt(File& file, std::uint64_t offset, std::string_view bytes) {
  if (!Injected(Operation::Write) && WriteFully(file.descriptor_, bytes, offset)) return true;
  ReportFailure(Operation::Write, file.name_, errno);
  return false;
}

bool Platform::Truncate(File& file, std::uint64_t length) {
  if (!Injected(Operation::Truncate) && ::ftruncate(file.descriptor_, static_cast<off_t>(length)) == 0) return true;
  ReportFailure(Operation::Truncate, file.name_, errno);
  return false;
}

bool Platform::Flush(File& file) {
  if (!Injected(Operation::Flush) && SyncToDisk(file.descriptor_)) return true;
  ReportFailure(Operation::Flush, file.name_, errno);
  return false;
}

bool Platform::Close(File& file) {
  // Closing a closed file answers false without counting an operation or reporting anything.
  if (!file.IsOpen()) return false;
  if (file.stream_) {
    file.descriptor_ = -1;
    return true;
  }
  bool injected = Injected(Operation::Close);
  // The real close below runs even when a failure was planned, and may change errno, so the
  // planned value is kept for the report.
  int saved = errno;
  // The descriptor is forgotten before the result is known: a second close by the destructor could
  // hit another file that has since been given the same number.
  int result = ::close(std::exchange(file.descriptor_, -1));
  if (!injected && result == 0) return true;
  ReportFailure(Operation::Close, file.name_, injected ? saved : errno);
  return false;
}

std::optional<FileStatus> Platform::Status(File& file) {
  struct stat info{};
  if (!Injected(Operation::Status) && ::fstat(file.descriptor_, &info) == 0) return FromStat(info);
  ReportFailure(Operation::Status, file.name_, errno);
  return std::nullopt;
}

bool Platform::SameExistingFile(std::string_view path, std::string_view otherPath) const {
  if (path.empty() || otherPath.empty()) return false;
  struct stat first{};
  struct stat second{};
  // Flags of 0 follow links. Inode numbers are unique only within one device, so both numbers must
  // agree; a failed look at either path ends the test as false.
  return ::fstatat(options_.Directory, FileName(path).c_str(), &first, 0) == 0 &&
         ::fstatat(options_.Directory, FileName(otherPath).c_str(), &second, 0) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<FileStatus> Platform::LinkStatus(std::string_view path, OnFailure onFailure) {
  struct stat info{};
  if (!Injected(Operation::Status) && ::fstatat(options_.Directory, FileName(path).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return FromStat(info);
  }
  ReportFailure(Operation::Status, path, errno, onFailure);
  return std::nullopt;
}

std::optional<std::string> Platform::ReadLink(std::string_view path, OnFailure onFailure) {
  std::string target(4096, '\0');
  ssize_t length = -1;
  if (!Injected(Operation::ReadLink)) length = ::readlinkat(options_.Directory, FileName(path).c_str(), target.data(), target.size());
  if (length < 0) {
    ReportFailure(Operation::ReadLink, path, errno, onFailure);
    return std::nullopt;
  }
  // readlinkat adds no terminating zero, so its count alone tells where the target ends.
  target.resize(static_cast<std::size_t>(length));
  return target;
}

bool Platform::Delete(std::string_view path) {
  if (path.empty()) return true;
  if (!Injected(Operation::Delete)) {
    std::string name = FileName(path);
    struct stat info{};
    // A device or pipe named as a display file is not a file of ours to remove.
    if (::fstatat(options_.Directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode) &&
        !S_ISLNK(info.st_mode)) {
      return true;
    }
    // A symbolic link is removed itself, not its target. A missing name also gets here, since the
    // look above failed, and unlinkat then sets the errno to report.
    if (::unlinkat(options_.Directory, name.c_str(), 0) == 0) return true;
  }
  ReportFailure(Operation::Delete, path, errno);
  return false;
}

std::optional<std::vector<std::string>> Platform::ListDirectory(std::string_view directory) {
  if (Injected(Operation::List)) return std::nullopt;
  int descriptor = ::openat(options_.Directory, FileName(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  DIR* stream = ::fdopendir(descriptor);
  // Once fdopendir succeeds, the stream owns the descriptor and closedir closes both; only on
  // failure must it be closed by hand.
  if (stream == nullptr) {
    ::close(descriptor);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  // The system lists names in no particular order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Passing by Injected leaves the numbers of later operations unchanged. Unlike Delete, it does not
// look at what the name is, so a pipe would be removed too.
void Platform::RemoveQuietly(std::string_view path) const {
  ::unlinkat(options_.Directory, FileName(path).c_str(), 0);
}

}  // namespace korven
