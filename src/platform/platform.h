// KORVEN's one door to the system: the clock, the console and the files. The logic
// never calls the system itself, so tests run it with a fixed date, in a temporary
// directory, with a failure injected at any chosen operation.
//
// Every file and console operation below counts as one operation of the run. When one
// fails, the checked build writes one error line and ends the run with the operation's
// error number; the DOS build passes the failure over and the call returns false.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "platform/profile.h"

namespace korven {

// The clock's date is a calendar date like any other.
using Date = CalendarDate;

// Ends the run with an exit code. Thrown where the run ends, caught only at the entry.
struct RunEnded {
  int ExitCode;
};

enum class Operation { Open, Create, Read, Write, Flush, Close, Rename, Delete, Status, Truncate, Permissions, ReadLink, List, Console };

std::string_view OperationName(Operation operation);

// A path as the error line shows it between its quotes, so that the line stays one line
// and a terminal shows every byte for what it is: \ and " escaped; a line end or tab as
// \n, \r or \t; every other control byte, a byte that is not part of well-formed UTF-8,
// and an invisible UTF-8 format character (line separator, direction mark) as \xNN.
std::string QuotedPath(std::string_view path);

// KORVEN's run-time error numbers, in the family of the DOS ones (see README).
namespace error_number {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kDiskRead = 100;
constexpr int kDiskWrite = 101;
constexpr int kOutOfMemory = 203;
}  // namespace error_number

// The error number for a failed operation with the system's errno value.
int ErrorNumber(Operation operation, int systemError);

// Whether a failure ends the run according to the build, or in every build.
enum class OnFailure { ByBuild, EndInEveryBuild };

struct FileStatus {
  dev_t Device = 0;
  ino_t Inode = 0;
  std::uint64_t Size = 0;
  mode_t Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  bool IsRegular() const;
  bool IsSymbolicLink() const;
  bool SameFileAs(const FileStatus& other) const { return Device == other.Device && Inode == other.Inode; }
};

class Platform;

// An open file, or one of the standard streams (the empty path). Move-only; a file
// still open when it goes away is closed without a check (the run is ending then).
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return descriptor_ >= 0; }
  bool IsStream() const { return stream_; }
  // The path as the run names it; "standard input" or "standard output" for a stream.
  const std::string& Name() const { return name_; }

 private:
  friend class Platform;
  int descriptor_ = -1;
  bool stream_ = false;
  std::string name_;
};

struct PlatformOptions {
  BuildProfile Profile = CheckedBuild();
  std::optional<Date> FixedDate;  // the date the clock reports; the system date when empty
  int Directory = AT_FDCWD;       // relative paths are resolved against this directory
  int Input = 0;
  int Output = 1;
  int ErrorOutput = 2;
};

class Platform {
 public:
  explicit Platform(PlatformOptions options);

  const BuildProfile& Profile() const { return options_.Profile; }
  Date Today() const;

  // --- Console -------------------------------------------------------------
  // Writes one CP437 text and a line end to the standard output.
  void ConsoleLine(std::string_view text);
  // Ends the run with the exit code; nothing after it happens.
  [[noreturn]] void EndRun(int exitCode) const;
  // Writes the error line for a failure that ends the run in every build, then ends it.
  [[noreturn]] void EndWithError(int errorNumber, Operation operation, std::string_view name,
                                 std::string_view reason);

  // --- Files ---------------------------------------------------------------
  // Opens (read and write access) or creates the file and closes it again. Never
  // reports: every failure is the answer false. An empty path is a standard stream.
  bool Probe(std::string_view path, bool forWriting);
  // Opens an existing file for reading; "" is the standard input.
  File OpenForReading(std::string_view path, OnFailure onFailure = OnFailure::ByBuild);
  // Opens an existing file for reading and writing, without truncating it.
  File OpenForUpdate(std::string_view path);
  // Creates a file or truncates an existing one; "" is the standard output.
  File Create(std::string_view path);
  // Creates a file that must not exist yet, with the given permission bits, opened
  // for appending. Does not report: a closed File with errno set on failure.
  File CreateExclusive(std::string_view path, mode_t mode);

  // Reads up to buffer.size() bytes; 0 at the end of the file; nullopt on failure.
  std::optional<std::size_t> Read(File& file, std::span<char> buffer, OnFailure onFailure = OnFailure::ByBuild);
  // Reads up to buffer.size() bytes at an offset, without moving the file position.
  std::optional<std::size_t> ReadAt(File& file, std::uint64_t offset, std::span<char> buffer);
  // Writes all bytes (one system call unless the system takes fewer).
  bool Write(File& file, std::string_view bytes);
  // Writes all bytes at an offset, without moving the file position.
  bool WriteAt(File& file, std::uint64_t offset, std::string_view bytes);
  bool Truncate(File& file, std::uint64_t length);
  // Flushes the file's data to the disk.
  bool Flush(File& file);
  bool Close(File& file);
  std::optional<FileStatus> Status(File& file);
  // The status of what a path names, a symbolic link itself rather than its target.
  std::optional<FileStatus> LinkStatus(std::string_view path);
  std::optional<std::string> ReadLink(std::string_view path);
  // Gives the file the permission bits and, when run by root, the owner of another.
  bool CopyPermissions(File& file, const FileStatus& from);
  bool Rename(std::string_view from, std::string_view to);
  bool Delete(std::string_view path);
  // Makes a rename in the directory durable.
  bool FlushDirectory(std::string_view directory);
  // The names in a directory, "." and ".." left out; nullopt when it cannot be read.
  std::optional<std::vector<std::string>> ListDirectory(std::string_view directory);
  // Removes a file without counting or reporting; for clean-up on the way out.
  void RemoveQuietly(std::string_view path) const;

  // The path as this build uses it to name a file (the DOS build cuts it).
  std::string FileName(std::string_view path) const;
  // Reports a failure by the build's rules; returns when the run goes on.
  void ReportFailure(Operation operation, std::string_view name, int systemError,
                     OnFailure onFailure = OnFailure::ByBuild);

  // --- Fault injection (tests) ---------------------------------------------
  // Makes the operationNumber-th operation of the run (counting from 1) fail with errno;
  // each call adds one such failure.
  void InjectFailure(std::uint64_t operationNumber, int systemError);
  std::uint64_t OperationCount() const { return operations_; }

 private:
  // Counts one operation; true when this one is to fail (errno is then set).
  bool Injected();
  File OpenFile(std::string_view path, int flags, mode_t mode, Operation operation,
                OnFailure onFailure = OnFailure::ByBuild);
  File StandardStream(int descriptor, std::string_view name) const;
  void WriteErrorLine(int errorNumber, Operation operation, std::string_view name, std::string_view reason) const;

  PlatformOptions options_;
  bool utf8Console_ = false;
  std::uint64_t operations_ = 0;
  std::vector<std::pair<std::uint64_t, int>> failures_;  // operation number, errno
};

}  // namespace korven
