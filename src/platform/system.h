// SPDX-License-Identifier: MIT
// The raw calls beneath the platform, each system's own (posix*.cc, windows.cc): each
// only calls the system and leaves its error number in errno on failure. Nothing here
// counts, fails on purpose, reports or ends the run (platform.h tells what each does).
// A folder is an open folder's descriptor or kWorkingDirectory; a name is taken in it
// unless it is absolute; a call that opens answers -1 on failure.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "platform/platform.h"

namespace korven::system {

// The answer of a call this system has no way to make: ENOTSUP.
template <typename Answer>
Answer Unsupported(Answer answer) {
  errno = ENOTSUP;
  return answer;
}

// --- Descriptors, the console, the clock and the process ----------------------
bool WriteAll(int descriptor, std::string_view bytes);  // a console as the console takes them
bool CloseDescriptor(int descriptor);
bool IsTerminal(int descriptor);  // one the common part converts text for
CalendarDate LocalDateAt(std::int64_t seconds);  // seconds since 1 January 1970 UTC
std::uint32_t ProcessNumber();
// getrandom on Linux, arc4random on the BSDs and macOS, /dev/urandom elsewhere,
// RtlGenRandom on Windows; false when there is none.
bool RandomBytes(std::span<unsigned char> buffer);

// --- Files --------------------------------------------------------------------
// A link in the name's place is never followed: the run found its files with Locate,
// and a link planted since would lead elsewhere.
enum class OpenMode {
  Read,             // an existing file, read; a pipe is opened without waiting for its writer
  Update,           // an existing file, read and written, not truncated
  Append,           // an existing file, every write landing at its end
  Create,           // created or truncated, written; a pipe nobody reads fails at once
  CreateExclusive,  // a new file that must not exist yet, read and appended to
};
// waitsBounded tells a pipe or a device opened for writing, whose writes wait only for a time.
int Open(int folder, const std::string& name, OpenMode mode, std::uint32_t permissions, bool& waitsBounded);
// The probe's open (CanOpen), without waiting; looked tells whether status holds the file.
int OpenProbe(int folder, const std::string& name, bool forWriting, FileStatus& status, bool& looked);
// Read, Update or Append, so that neither the open nor a read can wait; EBUSY where
// another program's lease would hold the open up.
int OpenWithoutWaiting(int folder, const std::string& name, OpenMode mode);
// At the file position, or at an offset without moving it.
std::optional<std::size_t> Read(int descriptor, std::span<char> buffer, std::optional<std::uint64_t> offset);
// The same; all of bytes. A stream goes as WriteAll writes it. With a deadline, a
// descriptor that does not block is waited for until then, and the write fails with
// ETIMEDOUT.
bool Write(int descriptor, std::string_view bytes, std::optional<std::uint64_t> offset, bool stream = false,
           std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
bool Truncate(int descriptor, std::uint64_t length);
bool Flush(int descriptor);  // a file that is no file of the disk has nothing to flush
void StartWriteBack(int descriptor);
// Linux: O_TMPFILE, named through /proc; ENOTSUP where the file could not be made or
// named. Where the system makes no such file at all, no try is made (nor counted).
bool MakesUnnamedFiles();
int CreateUnnamed(int folder, std::uint32_t permissions);
bool NameUnnamed(int descriptor, int folder, const std::string& name);
bool MarkInUse(int descriptor);  // POSIX: flock; on Windows the open for writing says so
bool RemoveOwnLeftover(int folder, const std::string& name);
bool StatusOf(int descriptor, FileStatus& status);
bool StatusAt(int folder, const std::string& name, FileStatus& status);  // a link itself
bool RemoveAt(int folder, const std::string& name);
bool RenameAt(int folder, const std::string& from, const std::string& to);  // on Windows written through
bool RenameReplacesOpenFile();
bool HardLinkAt(int folder, const std::string& existing, const std::string& newName);
bool LinkOver(int descriptor, int folder, const std::string& to);
bool FlushFolderAt(int folder, const std::string& name);
std::optional<std::vector<std::string>> ListAt(int folder, const std::string& name);  // in no order

// --- A file's bytes in memory -------------------------------------------------
bool MapsFiles();  // where not, a file is read into pages of their own
// Zero-filled pages from a page boundary; extent tells their whole pages. With atOnce,
// every page is given now (for memory about to be filled whole). nullptr when none.
char* NewPages(std::size_t size, std::size_t& extent, bool atOnce);
// Maps a file read-only for its owner (a Platform): the mapping's entry, or -1 where it
// is not mapped. A touch of a page past a cut (or a disk failure) writes cutLine to
// errorOutput and ends the process with 100 there and then.
int MapFile(int descriptor, std::size_t size, const void* owner, const std::string& name, int errorOutput,
            const std::string& cutLine, char*& address, std::size_t& extent);
// Pages of their own with the same bytes in the mapping's place.
bool CopyToOwnPages(int entry, char* address, std::size_t extent, std::size_t size);
void ReleasePages(int entry, char* address, std::size_t extent);  // entry -1: pages of their own
std::string MappedName(int entry);
// Reads a byte of each page of the owner's mappings still backed by their files.
void LookAtMappedPages(const void* owner);

// --- Sharing the log ----------------------------------------------------------
bool CopyOwnership(int descriptor, int from, const FileStatus& status);
bool KeepAccess(int descriptor, const FileStatus& status);
// The access control list of the file of that status, still named replaced; true where
// the system has no such lists.
bool KeepAccessList(int descriptor, int folder, const std::string& replaced, const FileStatus& status);
std::optional<FileWriters> WritersOf(int descriptor);
std::optional<bool> HoldsGroup(std::uint32_t group);
bool CopyAccessList(int descriptor, int from);
int OpenLockFile(int folder, const std::string& name, std::uint32_t group, bool& created);
int OpenLogToLock(int folder, const std::string& name);  // ENOTSUP where there is no writers' lock
enum class LockTry { Locked, Held, Failed };
LockTry TryLock(int descriptor);
LockTry TryWritersLock(int descriptor);
// Waits for that lock (the writers' one where asked) at most about `wait`: in the
// kernel where the system can bound such a wait, else by one more try after a pause.
// Held when the wait ended without the lock, for the caller to look at its clock.
LockTry WaitForLock(int descriptor, bool writersOnly, std::chrono::milliseconds wait);
LeaseResult TakeLease(int descriptor, bool forWriting);
bool LeaseUndisturbed(int descriptor);
void ReleaseLease(int descriptor);
// Sleeps until an open breaks the lease held on the file, at most `wait`.
void AwaitLeaseBreak(int descriptor, std::chrono::microseconds wait);
bool CutNeedsLease();
std::chrono::milliseconds LeaseBreakTime();  // zero when unknown

// --- The signals (on Windows the console's events) that end a run ---------------
void GuardName(int folder, const std::string& name);
void ForgetGuardedName(int folder, const std::string& name);
#ifndef _WIN32
// Removes every guarded name, as an ending signal's handler does: only what a signal
// handler may do, for the bus error's handler (posix_mapping.cc) that ends the run.
void RemoveGuardedNames();
#endif
void HoldEndingSignals();  // nested; they arrive when the last hold is released
void ReleaseEndingSignals();
bool EndingSignalPending();

// --- The tools' own part (tool_system.cc) -------------------------------------
std::filesystem::path ToolPath(std::string_view name);
int CreateNewFile(const char* path);  // where no name is, not even a link (EEXIST)

// --- The steps of a walk (config/locate.h), and the user ----------------------
bool NamesMayBeLinks();
// A link's own status and its target, of one and the same link: a link swapped for
// another between two looks is found out (EAGAIN).
bool LinkAt(int folder, const std::string& name, FileStatus& status, std::string& target);
// Without following a link in its place. A folder that names will be used in
// (holdsNames) is opened readable where it may be, so that it can be flushed; one only
// passed through needs no more than passing.
int OpenFolderAt(int folder, const std::string& name, bool holdsNames = false);
std::uint32_t EffectiveUser();
bool IsPrivileged();
bool BecomeUser(std::uint32_t user, std::uint32_t group);
std::optional<UserDatabaseText> UserDatabase();  // Windows: none

}  // namespace korven::system
