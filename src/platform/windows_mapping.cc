// SPDX-License-Identifier: MIT
// A file's bytes in memory on Windows: always pages of their own that the file is read
// into. Windows has mappings, but a mapped file can be neither renamed over nor cut
// while the mapping lasts, and the caller log is always renamed over here (the new log
// replaces it only once nobody holds it): the mapping would have to be copied into
// memory of its own before every such run, which is the read itself and more.
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows_system.h"

namespace korven::system {

bool MapsFiles() { return false; }

// Always at the start of a page (of an allocation unit, even).
char* NewPages(std::size_t size, std::size_t& extent, bool) {
  extent = size;
  return static_cast<char*>(::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// No file is mapped here: there is no mapping to let go of, nor one cut short.
int MapFile(int, std::size_t, const void*, const std::string&, int, const std::string&, char*&, std::size_t&) {
  return -1;
}
bool CopyToOwnPages(int, char*, std::size_t, std::size_t) { return true; }
std::string MappedName(int) { return {}; }
void LookAtMappedPages(const void*) {}

void ReleasePages(int, char* address, std::size_t) { ::VirtualFree(address, 0, MEM_RELEASE); }

}  // namespace korven::system
