// SPDX-License-Identifier: MIT
// The Platform's file operations, the same on every system: each counts as one
// operation of the run, may fail where a test injects a failure, and reports a failure
// by the build's rules; the system's own call beneath it is in system.h. Also an open
// File's own life (file.h): it closes what it holds when it goes away.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

namespace {

constexpr std::string_view kStandardInput = "standard input";
constexpr std::string_view kStandardOutput = "standard output";

}  // namespace

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0 && !stream_ && !borrowed_) (void)system::CloseDescriptor(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    stream_ = other.stream_;
    name_ = std::move(other.name_);
    systemName_ = std::move(other.systemName_);
    waitsBounded_ = other.waitsBounded_;
    borrowed_ = other.borrowed_;
  }
  return *this;
}

// A file still open when it goes away is closed without a check: the run is ending then.
File::~File() {
  if (descriptor_ >= 0 && !stream_ && !borrowed_) (void)system::CloseDescriptor(descriptor_);
}

// An empty path, a standard stream, passes without counting an operation; any other path counts an
// open and, once opened, a close.
bool CanOpen(Platform& platform, std::string_view path, bool forWriting, std::optional<FileStatus>* opened) {
  if (path.empty()) return true;
  if (platform.Injected(Operation::Open)) return false;
  FileStatus status;
  bool looked = false;
  int descriptor = system::OpenProbe(platform.options_.Directory, platform.FileName(path), forWriting, status, looked);
  // Filled in before the close, so the caller may get a status even when the result is false.
  if (descriptor >= 0 && looked && opened != nullptr) *opened = status;
  if (descriptor < 0) return false;
  // An injected close failure still gives the real descriptor back, so that the test run leaks
  // none.
  if (platform.Injected(Operation::Close)) {
    (void)system::CloseDescriptor(descriptor);
    return false;
  }
  return system::CloseDescriptor(descriptor);
}

File Platform::Unopened(std::string_view path) const {
  File file;
  file.name_ = ShownName(path);
  file.systemName_ = FileName(path);
  return file;
}

File Platform::OpenFile(std::string_view path, system::OpenMode mode, std::uint32_t permissions, Operation operation) {
  File file = Unopened(path);
  Checked(operation, file.name_, [&] {
    file.descriptor_ = system::Open(options_.Directory, file.systemName_, mode, permissions, file.waitsBounded_);
    return file.descriptor_ >= 0;
  }, file.systemName_);
  return file;
}

// The stream_ mark keeps the destructor and CloseOrEnd from closing a descriptor that the run was
// only lent.
File Platform::StandardStream(int descriptor, std::string_view name) const {
  File file;
  file.descriptor_ = descriptor;
  file.stream_ = true;
  file.name_ = std::string(name);
  return file;
}

File Platform::OpenForReadingOrEnd(std::string_view path) {
  if (path.empty()) return StandardStream(options_.Input, kStandardInput);
  return OpenFile(path, system::OpenMode::Read, 0, Operation::Open);
}

File Platform::OpenForUpdateOrEnd(std::string_view path) { return OpenFile(path, system::OpenMode::Update, 0, Operation::Open); }

File Platform::CreateOrEnd(std::string_view path) {
  if (path.empty()) return StandardStream(options_.Output, kStandardOutput);
  // Read and write for everyone is only the request: on POSIX a umask of 022 makes 0644 of it.
  return OpenFile(path, system::OpenMode::Create, 0666, Operation::Create);
}

File Platform::CreateExclusive(std::string_view path, std::uint32_t mode) {
  File file = Unopened(path);
  if (Injected(Operation::Create)) return file;
  bool waitsBounded = false;
  file.descriptor_ = system::Open(options_.Directory, file.systemName_, system::OpenMode::CreateExclusive, mode, waitsBounded);
  return file;
}

File Platform::CreateUnnamed(std::string_view standsFor, std::uint32_t mode) {
  // Until it has a name of its own, its failures are told under the file it is to replace.
  File file = Unopened(standsFor);
  if (!system::MakesUnnamedFiles()) {
    errno = ENOTSUP;
    return file;
  }
  if (Injected(Operation::Create)) return file;
  file.descriptor_ = system::CreateUnnamed(options_.Directory, mode);
  return file;
}

bool Platform::NameNewFile(File& file, std::string_view name) {
  if (Injected(Operation::Link)) return false;
  if (!system::NameUnnamed(file.descriptor_, options_.Directory, FileName(name))) return false;
  file.name_ = ShownName(name);
  file.systemName_ = FileName(name);
  return true;
}

bool Platform::MarkInUse(File& file) { return system::MarkInUse(file.descriptor_); }

bool Platform::RemoveOwnLeftover(std::string_view name) const {
  return system::RemoveOwnLeftover(options_.Directory, FileName(name));
}

File Platform::OpenLookedAt(std::string_view path, const FileStatus& looked, LookedAtUse use) {
  File file = Unopened(path);
  if (Injected(Operation::Open, file.systemName_)) return file;
  system::OpenMode mode = use == LookedAtUse::Update ? system::OpenMode::Update
                          : use == LookedAtUse::Append ? system::OpenMode::Append
                                                       : system::OpenMode::Read;
  const int descriptor = system::OpenWithoutWaiting(options_.Directory, file.systemName_, mode);
  if (descriptor < 0) return file;
  FileStatus opened;
  const int error = !system::StatusOf(descriptor, opened) ? errno
                    : !opened.IsRegular()                 ? EINVAL
                    : !opened.SameFileAs(looked)          ? EAGAIN
                                                          : 0;
  if (error == 0) {
    file.descriptor_ = descriptor;
  } else {
    (void)system::CloseDescriptor(descriptor);
    errno = error;
  }
  return file;
}

std::optional<std::size_t> Platform::ReadOrEnd(File& file, std::span<char> buffer, Ending ending) {
  std::optional<std::size_t> count;
  Checked(Operation::Read, file.name_, [&] { return (count = system::Read(file.descriptor_, buffer, std::nullopt)).has_value(); }, {},
          ending);
  return count;
}

std::optional<std::size_t> Platform::TryRead(File& file, std::span<char> buffer) {
  if (Injected(Operation::Read)) return std::nullopt;
  return system::Read(file.descriptor_, buffer, std::nullopt);
}

std::optional<std::size_t> Platform::ReadAtOrEnd(File& file, std::uint64_t offset, std::span<char> buffer) {
  std::optional<std::size_t> count;
  Checked(Operation::Read, file.name_,
          [&] { return (count = system::Read(file.descriptor_, buffer, offset)).has_value(); });
  return count;
}

bool Platform::WriteOrEnd(File& file, std::string_view bytes) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (file.waitsBounded_) deadline = std::chrono::steady_clock::now() + options_.Waits.DisplayWrite;
  return Checked(Operation::Write, file.name_,
                 [&] { return system::Write(file.descriptor_, bytes, std::nullopt, file.stream_, deadline); });
}

bool Platform::WriteAtOrEnd(File& file, std::uint64_t offset, std::string_view bytes) {
  return Checked(Operation::Write, file.name_, [&] { return system::Write(file.descriptor_, bytes, offset); });
}

bool Platform::TruncateOrEnd(File& file, std::uint64_t length) {
  return Checked(Operation::Truncate, file.name_, [&] { return system::Truncate(file.descriptor_, length); });
}

bool Platform::FlushOrEnd(File& file) {
  return Checked(Operation::Flush, file.name_, [&] { return system::Flush(file.descriptor_); }, file.systemName_);
}

void Platform::StartWriteBack(File& file) {
  // Counts no operation and reports nothing; a closed file or a stream is passed over.
  if (file.IsOpen() && !file.stream_) system::StartWriteBack(file.descriptor_);
}

bool Platform::CloseOrEnd(File& file) {
  if (!file.IsOpen()) return false;
  if (file.stream_ || file.borrowed_) {
    file.descriptor_ = -1;
    return true;
  }
  bool injected = Injected(Operation::Close);
  int saved = errno;
  bool closed = system::CloseDescriptor(std::exchange(file.descriptor_, -1));
  if (!injected && closed) return true;
  ReportFailureOrEnd(Operation::Close, file.name_, injected ? saved : errno);
  return false;
}

std::optional<FileStatus> Platform::StatusOrEnd(File& file) {
  FileStatus status;
  if (Checked(Operation::Status, file.name_, [&] { return system::StatusOf(file.descriptor_, status); })) return status;
  return std::nullopt;
}

std::optional<FileStatus> Platform::LinkStatus(std::string_view path) {
  FileStatus status;
  if (!Injected(Operation::Status, FileName(path)) && system::StatusAt(options_.Directory, FileName(path), status)) return status;
  return std::nullopt;
}

bool Platform::DeleteOrEnd(std::string_view path) {
  if (path.empty()) return true;
  const std::string name = FileName(path);
  // A device or pipe named as a display file is not a file of ours to remove, nor a folder.
  FileStatus status;
  return Checked(Operation::Delete, ShownName(path), [&] {
    const bool device = system::StatusAt(options_.Directory, name, status) && !status.IsRegular() &&
                        !status.IsDirectory() && !status.IsSymbolicLink();
    return device || system::RemoveAt(options_.Directory, name);
  });
}

bool Platform::DeleteOwnOrEnd(std::string_view path) {
  return Checked(Operation::Delete, ShownName(path), [&] { return system::RemoveAt(options_.Directory, FileName(path)); });
}

std::optional<std::vector<std::string>> Platform::ListDirectory(std::string_view directory) {
  if (Injected(Operation::List)) return std::nullopt;
  std::optional<std::vector<std::string>> names = system::ListAt(options_.Directory, FileName(directory));
  // The system lists names in no promised order; sorting by bytes makes runs repeatable, with "B"
  // before "a".
  if (names) std::sort(names->begin(), names->end());
  return names;
}

bool Platform::RenameOrEnd(File& file, std::string_view to) {
  if (!Checked(Operation::Rename, ShownName(to),
               [&] { return system::RenameAt(options_.Directory, file.systemName_, FileName(to)); })) {
    return false;
  }
  file.name_ = ShownName(to);
  file.systemName_ = FileName(to);
  return true;
}

bool Platform::TryLinkOver(File& file, std::string_view to) {
  if (Injected(Operation::Rename) || !system::LinkOver(file.descriptor_, options_.Directory, FileName(to))) return false;
  file.name_ = ShownName(to);
  file.systemName_ = FileName(to);
  return true;
}

bool Platform::RenameReplacesOpenFile() const { return system::RenameReplacesOpenFile(); }

// False stands for an injected failure as well as a refused link; nothing is reported, so the
// caller decides what follows.
bool Platform::LinkAs(std::string_view path, std::string_view newName) {
  if (Injected(Operation::Link)) return false;
  return system::HardLinkAt(options_.Directory, FileName(path), FileName(newName));
}

bool Platform::FlushDirectoryOrEnd(std::string_view directory, std::string_view reportAs) {
  return Checked(Operation::Flush, reportAs, [&] { return system::FlushFolderAt(options_.Directory, FileName(directory)); },
                 FileName(directory));
}

bool Platform::TryRemove(std::string_view path) {
  return !Injected(Operation::Delete) && system::RemoveAt(options_.Directory, FileName(path));
}

// For clean-up where a failure must not matter: no operation is counted, no failure can be
// injected and the result is dropped.
void Platform::RemoveQuietly(std::string_view path) const { (void)system::RemoveAt(options_.Directory, FileName(path)); }

}  // namespace korven
