// SPDX-License-Identifier: MIT
// A file's bytes in memory, the same on every system: the memory moves as a value and
// the mapping of a file counts as one read operation of the run. What the system does
// to map the file, give it pages of their own and end the run at the touch of a page
// past a cut is each system's own (posix_mapping.cc, windows.cc).
#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

namespace {

constexpr std::string_view kCutReason = "another program cut the file short while this run read it (or the disk failed)";

}  // namespace

FileMemory::FileMemory(FileMemory&& other) noexcept { *this = std::move(other); }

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

void FileMemory::Release() noexcept {
  if (address_ == nullptr) return;
  system::ReleasePages(entry_, address_, extent_);
  address_ = nullptr;
  size_ = extent_ = 0;
  mapped_ = false;
  entry_ = -1;
}

FileMemory OwnPages(std::size_t size, bool filledWhole) {
  FileMemory memory;
  if (size == 0) return memory;
  std::size_t extent = 0;
  char* address = system::NewPages(size, extent, filledWhole);
  if (address == nullptr) throw std::bad_alloc();
  memory.address_ = address;
  memory.size_ = size;
  memory.extent_ = extent;
  return memory;
}

std::optional<FileMemory> Platform::MapForReadingOrEnd(File& file, std::size_t size) {
  // Where the system maps no files, nothing is counted: the file is read instead.
  if (!system::MapsFiles()) return FileMemory();
  if (Injected(Operation::Read)) {
    ReportFailureOrEnd(Operation::Read, file.name_, errno);
    return std::nullopt;
  }
  FileMemory memory;
  char* address = nullptr;
  std::size_t extent = 0;
  const std::string cutLine = ErrorLine(error_number::kDiskRead, Operation::Read, file.name_, kCutReason);
  int entry = system::MapFile(file.descriptor_, size, this, file.name_, options_.ErrorOutput, cutLine, address, extent);
  if (entry < 0) return memory;
  memory.address_ = address;
  memory.size_ = size;
  memory.extent_ = extent;
  memory.mapped_ = true;
  memory.entry_ = entry;
  return memory;
}

void Platform::LetGoOfFileOrEnd(FileMemory& memory) {
  if (!memory.mapped_) return;
  if (!system::CopyToOwnPages(memory.entry_, memory.address_, memory.extent_, memory.size_)) {
    EndWithError(error_number::kOutOfMemory, Operation::Read, system::MappedName(memory.entry_), "out of memory");
  }
  memory.mapped_ = false;
}

void Platform::EndIfMappedFileCut() { system::LookAtMappedPages(this); }

}  // namespace korven
