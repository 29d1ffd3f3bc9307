// SPDX-License-Identifier: MIT
// A file's bytes in memory on a POSIX system: the file mapped read-only, or pages of
// their own; and what a mapping brings with it. Another program may cut the file short
// while it is mapped: touching a page past the new end raises SIGBUS, which by default
// ends the process. Here that signal puts zero pages in place of the file's pages from
// the one touched on, notes the cut, and lets the run go on to its next operation,
// which ends it with an error line before anything is written from those zeros.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

namespace {

// The files mapped at one time: one caller log a run, and a test or two beside it.
constexpr int kMappedFiles = 8;

struct MappedFile {
  char* volatile Address = nullptr;  // nullptr: a free entry
  std::size_t Extent = 0;
  volatile sig_atomic_t FileBacked = 0;  // still the file's pages (not let go of)
  volatile sig_atomic_t Cut = 0;
  // Where the zeros put in place of a cut begin (Extent: none yet). Zeros never fault.
  volatile std::size_t ZeroFrom = 0;
  const void* Owner = nullptr;  // the Platform that mapped it
  std::string Name;
};

// Written only while no fault can be raised in the entry (before it is mapped and after
// it is let go of or given back); the handler reads them.
MappedFile mappedFiles[kMappedFiles];
std::size_t pageSize = 0;
bool handlerInstalled = false;
struct sigaction previousAction{};

// Pages the system fills in one go rather than one by one as a copy reaches them.
#ifdef MAP_POPULATE
constexpr int kFilledAtOnce = MAP_POPULATE;
#else
constexpr int kFilledAtOnce = 0;
#endif

std::size_t PageSize() {
  if (pageSize == 0) {
    long size = ::sysconf(_SC_PAGESIZE);
    pageSize = size > 0 ? static_cast<std::size_t>(size) : 4096;
  }
  return pageSize;
}

std::size_t WholePages(std::size_t size) { return (size + PageSize() - 1) / PageSize() * PageSize(); }

extern "C" void OnBusError(int signalNumber, siginfo_t* info, void* context) {
  char* at = static_cast<char*>(info->si_addr);
  for (MappedFile& file : mappedFiles) {
    char* start = file.Address;
    if (start == nullptr || file.FileBacked == 0 || at < start || at >= start + file.Extent) continue;
    const std::size_t offset = static_cast<std::size_t>(at - start) / pageSize * pageSize;
    // A fault in the zeros already put in place names the wrong page (qemu-arm names the
    // page after the one touched): taken as naming none, below.
    if (offset >= file.ZeroFrom) break;
    char* page = start + offset;
    void* zeros = ::mmap(page, file.Extent - offset, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      file.ZeroFrom = offset;
      file.Cut = 1;
      return;
    }
  }
  // A fault address that names no mapped page (qemu-s390x gives a garbled one) or the
  // wrong one: every file's mapping goes to zeros from its start. That costs nothing:
  // the run ends at its next operation either way, and nothing is written from the
  // zeros before.
  bool replaced = false;
  for (MappedFile& file : mappedFiles) {
    if (file.Address == nullptr || file.FileBacked == 0) continue;
    if (::mmap(file.Address, file.Extent, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      file.ZeroFrom = 0;
      file.Cut = 1;
      replaced = true;
    }
  }
  if (replaced) return;
  // Not a page of a mapped file: the signal does what it did before, once this handler
  // returns and the access faults again.
  ::sigaction(signalNumber, &previousAction, nullptr);
  handlerInstalled = false;
  (void)context;
}

void InstallHandler() {
  if (handlerInstalled) return;
  PageSize();
  struct sigaction action{};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  ::sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &previousAction) == 0) handlerInstalled = true;
}

int FreeEntry() {
  for (int i = 0; i < kMappedFiles; ++i) {
    if (mappedFiles[i].Address == nullptr) return i;
  }
  return -1;
}

}  // namespace

namespace system {

bool MapsFiles() { return true; }

char* NewPages(std::size_t size, std::size_t& extent, bool atOnce) {
  extent = WholePages(size);
  void* address =
      ::mmap(nullptr, extent, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (atOnce ? kFilledAtOnce : 0), -1, 0);
  return address == MAP_FAILED ? nullptr : static_cast<char*>(address);
}

int MapFile(int descriptor, std::size_t size, const void* owner, const std::string& name, char*& address,
            std::size_t& extent) {
  int entry = FreeEntry();
  if (size == 0 || entry < 0) return -1;
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  // A file system that does not map its files: the file is read instead.
  if (mapping == MAP_FAILED) return -1;
  InstallHandler();
  MappedFile& mapped = mappedFiles[entry];
  mapped.Extent = WholePages(size);
  mapped.Owner = owner;
  mapped.Name = name;
  mapped.Cut = 0;
  mapped.ZeroFrom = mapped.Extent;
  mapped.FileBacked = 1;
  mapped.Address = static_cast<char*>(mapping);
  address = static_cast<char*>(mapping);
  extent = mapped.Extent;
  return entry;
}

bool CopyToOwnPages(int entry, char* address, std::size_t extent, std::size_t size) {
  void* own = ::mmap(nullptr, extent, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kFilledAtOnce, -1, 0);
  if (own == MAP_FAILED) return false;
  // A page cut away meanwhile is copied as the zeros that replaced it, and the run's
  // next operation ends it.
  std::memcpy(own, address, size);
#ifdef MREMAP_FIXED
  // The copy takes the mapping's place in one step.
  bool moved = ::mremap(own, extent, extent, MREMAP_MAYMOVE | MREMAP_FIXED, address) != MAP_FAILED;
  if (!moved) ::munmap(own, extent);
#else
  bool moved = ::mmap(address, extent, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
  if (moved) std::memcpy(address, own, size);
  ::munmap(own, extent);
#endif
  if (moved) mappedFiles[entry].FileBacked = 0;
  return moved;
}

void ReleasePages(int entry, char* address, std::size_t extent) {
  if (entry >= 0) {
    MappedFile& file = mappedFiles[entry];
    file.FileBacked = 0;
    file.Cut = 0;
    file.Owner = nullptr;
    file.Name.clear();
    file.Address = nullptr;
  }
  ::munmap(address, extent);
}

std::string MappedName(int entry) { return mappedFiles[entry].Name; }

std::optional<std::string> CutFile(int entry) {
  if (mappedFiles[entry].Cut == 0) return std::nullopt;
  return mappedFiles[entry].Name;
}

std::optional<std::string> CutFileOf(const void* owner, bool look) {
  for (MappedFile& file : mappedFiles) {
    if (file.Address == nullptr || file.Owner != owner) continue;
    if (look && file.FileBacked != 0) {
      for (std::size_t at = 0; at < file.Extent && file.Cut == 0; at += pageSize) {
        (void)*static_cast<volatile const char*>(file.Address + at);
      }
    }
    if (file.Cut != 0) return file.Name;
  }
  return std::nullopt;
}

}  // namespace system

}  // namespace korven
