// SPDX-License-Identifier: MIT
// A file's bytes in memory on Windows: always pages of their own that the file is read
// into. Windows has mappings, but a mapped file can be neither renamed over nor cut
// while the mapping lasts, and the caller log is always renamed over here (the new log
// replaces it only once nobody holds it): the mapping would have to be copied into
// memory of its own before every such run, which is the read itself and more.
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows_system.h"

namespace korven {

void FileMemory::Release() noexcept {
  if (address_ != nullptr) ::VirtualFree(address_, 0, MEM_RELEASE);
  address_ = nullptr;
  size_ = extent_ = 0;
}

namespace system {
bool MapsFiles() { return false; }

// Always at the start of a page (of an allocation unit, even).
char* NewPages(std::size_t size, std::size_t& extent) {
  extent = size;
  return static_cast<char*>(::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}
}  // namespace system

FileMemory Platform::MapFile(File&, std::size_t) { return FileMemory(); }

void Platform::LetGoOfFile(FileMemory&) {}

void Platform::GiveBack(FileMemory& memory) { memory.Release(); }

void Platform::EndIfMappedFileCut(bool) {}

}  // namespace korven
