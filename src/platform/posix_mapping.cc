// SPDX-License-Identifier: MIT
// A file's bytes in memory on a POSIX system: the file mapped read-only, or pages of
// their own. A touch of a mapped page past a cut (or a disk failure) raises SIGBUS,
// which by default ends the process without a word; here its handler ends the run with
// the error line and 100 (Platform::MapForReadingOrEnd), doing only what a signal
// handler may: it writes a line made when the file was mapped and ends the process.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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
  const void* Owner = nullptr;  // the Platform that mapped it
  std::string Name;
  // The run's error line for a cut of the file and where it goes, made when the file
  // is mapped: the handler only writes it.
  std::string CutLine;
  int ErrorOutput = -1;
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

// Removes the run's half-written files, as an ending signal would, writes the entry's
// error line and ends the process with 100: each step async-signal-safe.
[[noreturn]] void EndWithCutLine(const MappedFile& file) {
  system::RemoveGuardedNames();
  const char* line = file.CutLine.data();
  std::size_t left = file.CutLine.size();
  while (left > 0) {
    ssize_t written = ::write(file.ErrorOutput, line, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    line += written;
    left -= static_cast<std::size_t>(written);
  }
  ::_exit(error_number::kDiskRead);
}

extern "C" void OnBusError(int signalNumber, siginfo_t* info, void* context) {
  char* at = static_cast<char*>(info->si_addr);
  const MappedFile* anyMapped = nullptr;
  for (const MappedFile& file : mappedFiles) {
    char* start = file.Address;
    if (start == nullptr || file.FileBacked == 0) continue;
    if (at >= start && at < start + file.Extent) EndWithCutLine(file);
    if (anyMapped == nullptr) anyMapped = &file;
  }
  // A fault address that names no mapped page while a file is mapped: qemu-arm names
  // the page after the one touched, qemu-s390x a garbled one. Taken as the cut of the
  // first file mapped; the run ends as it would have at the right address.
  if (anyMapped != nullptr) EndWithCutLine(*anyMapped);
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
  // An ending signal waits for this handler: both remove the same names.
  ::sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&action.sa_mask, signalNumber);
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

int MapFile(int descriptor, std::size_t size, const void* owner, const std::string& name, int errorOutput,
            const std::string& cutLine, char*& address, std::size_t& extent) {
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
  mapped.CutLine = cutLine;
  mapped.ErrorOutput = errorOutput;
  // The entry is whole before the handler may see it (it runs on this same thread).
  std::atomic_signal_fence(std::memory_order_release);
  mapped.FileBacked = 1;
  mapped.Address = static_cast<char*>(mapping);
  address = static_cast<char*>(mapping);
  extent = mapped.Extent;
  return entry;
}

bool CopyToOwnPages(int entry, char* address, std::size_t extent, std::size_t size) {
  void* own = ::mmap(nullptr, extent, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kFilledAtOnce, -1, 0);
  if (own == MAP_FAILED) return false;
  // A page cut away meanwhile ends the run here, as the copy touches it.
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
    std::atomic_signal_fence(std::memory_order_release);
    file.Owner = nullptr;
    file.Name.clear();
    file.CutLine.clear();
    file.ErrorOutput = -1;
    file.Address = nullptr;
  }
  ::munmap(address, extent);
}

std::string MappedName(int entry) { return mappedFiles[entry].Name; }

void LookAtMappedPages(const void* owner) {
  for (MappedFile& file : mappedFiles) {
    if (file.Address == nullptr || file.Owner != owner || file.FileBacked == 0) continue;
    for (std::size_t at = 0; at < file.Extent; at += pageSize) {
      (void)*static_cast<volatile const char*>(file.Address + at);
    }
  }
}

}  // namespace system

}  // namespace korven
