// SPDX-License-Identifier: MIT
// A file as the logic holds it, the same on every system: what the system tells of it,
// the open file and the memory that holds its bytes. Only the platform opens and maps
// them (platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korven {

class Platform;
class InFolder;

// What the system tells of a file, in plain numbers: on POSIX the device and inode,
// the mode (type and permission bits) and the owning user and group.
struct FileStatus {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::uint32_t Mode = 0;
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  std::uint64_t Links = 1;
  bool IsRegular() const;
  bool IsDirectory() const;
  bool IsSymbolicLink() const;
  bool SameFileAs(const FileStatus& other) const { return Device == other.Device && Inode == other.Inode; }
};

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
  friend class InFolder;
  int descriptor_ = -1;
  bool stream_ = false;
  std::string name_;
  std::string systemName_;     // the name the system knows it by, in the folder it was opened in
  bool waitsBounded_ = false;  // a pipe or device, written without blocking and waited for a bounded time
  bool borrowed_ = false;      // the platform's own (a folder it keeps open): never closed here
};

// Memory that holds a file's bytes: the file's own pages, mapped read-only, or pages of
// their own. Either way it starts at a page boundary, so that a read into it copies
// whole pages. Move-only; the memory is given back when it goes away.
class FileMemory {
 public:
  FileMemory() = default;
  FileMemory(FileMemory&& other) noexcept;
  FileMemory& operator=(FileMemory&& other) noexcept;
  FileMemory(const FileMemory&) = delete;
  FileMemory& operator=(const FileMemory&) = delete;
  ~FileMemory();

  const char* Data() const { return address_; }
  // Pages of their own may be written; a file's pages may not.
  char* Data() { return address_; }
  // The bytes it holds: the mapped length of the file, or the length asked for.
  std::size_t Size() const { return size_; }
  bool IsFileMapping() const { return mapped_; }

 private:
  friend class Platform;
  friend FileMemory OwnPages(std::size_t size, bool filledWhole);
  void Release() noexcept;

  char* address_ = nullptr;
  std::size_t size_ = 0;
  std::size_t extent_ = 0;  // whole pages
  bool mapped_ = false;
  int entry_ = -1;  // the mapping's entry in the system part's table of mapped files
};

// Pages of their own for size bytes, zero-filled, starting at a page boundary; the
// system gives them on first use, or all at once for memory that is about to be
// filledWhole (a read of a file of known length). Throws std::bad_alloc when it has none.
FileMemory OwnPages(std::size_t size, bool filledWhole = false);

// Stands for the working directory, which relative paths are resolved against unless
// the run is given another directory; no descriptor has this number, nor a failed open.
constexpr int kWorkingDirectory = -100;

}  // namespace korven
