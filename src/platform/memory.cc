// SPDX-License-Identifier: MIT
// A file's bytes in memory, the same on every system: the memory moves as a value, and
// the mapping of a file counts as one read operation of the run. What the system does
// to map the file, give its pages of their own and look after a file cut short under
// them is in posix_mapping.cc and windows_mapping.cc.
#include <cerrno>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

FileMemory::FileMemory(FileMemory&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      extent_(std::exchange(other.extent_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      entry_(std::exchange(other.entry_, -1)) {}

FileMemory& FileMemory::operator=(FileMemory&& other) noexcept {
  if (this != &other) {
    Release();
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
    extent_ = std::exchange(other.extent_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    entry_ = std::exchange(other.entry_, -1);
  }
  return *this;
}

FileMemory::~FileMemory() { Release(); }

FileMemory OwnPages(std::size_t size) {
  FileMemory memory;
  if (size == 0) return memory;
  std::size_t extent = 0;
  char* address = system::NewPages(size, extent);
  if (address == nullptr) throw std::bad_alloc();
  memory.address_ = address;
  memory.size_ = size;
  memory.extent_ = extent;
  return memory;
}

std::optional<FileMemory> Platform::MapForReading(File& file, std::size_t size) {
  // Where the system maps no files, nothing is counted: the file is read instead.
  if (!system::MapsFiles()) return FileMemory();
  if (Injected(Operation::Read)) {
    ReportFailure(Operation::Read, file.name_, errno);
    return std::nullopt;
  }
  return MapFile(file, size);
}

}  // namespace korven
