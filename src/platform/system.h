// SPDX-License-Identifier: MIT
// The raw calls beneath the platform: what each operating system provides, one call of
// the system (or the few that make one step) a function. Nothing here counts, fails on
// purpose, reports or ends the run: the Platform's operations (files.cc, sharing.cc,
// memory.cc, console.cc, clock.cc) do that once for every system. Each function returns
// its answer and, on failure, leaves the system's error number in errno (on Windows the
// system's error code mapped to errno). Only src/platform includes it; each system
// defines it in its own files (posix*.cc, windows*.cc).
//
// A folder argument is an open folder's descriptor or kWorkingDirectory; a name is
// taken in that folder unless it is absolute.
#pragma once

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

// --- Descriptors, the console and the clock -----------------------------------
// Writes all of bytes to a descriptor (a console as the console takes them).
bool WriteAll(int descriptor, std::string_view bytes);
// Closes a descriptor.
bool CloseDescriptor(int descriptor);
// True when the descriptor is a terminal that the common part converts text for.
bool IsTerminal(int descriptor);
// Today's date by the local time of the system: LocalDateAt of the system's time.
CalendarDate LocalDate();
// The local date at a time in seconds since 1 January 1970 UTC, by the system's time zone.
CalendarDate LocalDateAt(std::int64_t seconds);
// A number that tells this process from the other processes running now.
std::uint32_t ProcessNumber();
// Fills the buffer from the system's source of unpredictable numbers (getrandom on
// Linux, arc4random on the BSDs and macOS, /dev/urandom elsewhere, RtlGenRandom on
// Windows); false when it has none.
bool RandomBytes(std::span<unsigned char> buffer);

// --- Files --------------------------------------------------------------------
// How a file is opened. A link in the name's place is never followed: the run found its
// files with Locate, and a link planted since would lead elsewhere.
enum class OpenMode {
  Read,             // an existing file, read; a pipe is opened without waiting for its writer
  Update,           // an existing file, read and written, not truncated
  Append,           // an existing file, every write landing at its end
  Create,           // created or truncated, written; a pipe nobody reads fails at once
  CreateExclusive,  // a new file that must not exist yet, read and appended to
};
// Opens a file with the permission bits given for a new one; -1 on failure. waitsBounded
// tells a pipe or a device opened for writing, whose writes wait only for a time.
int Open(int folder, const std::string& name, OpenMode mode, std::uint32_t permissions, bool& waitsBounded);
// For the probe: opens a file for reading and writing (forWriting: for writing, creating
// a missing one empty) without waiting; one to be read must be a regular file. -1 when
// it cannot be had. looked tells whether status holds what the opened file is.
int OpenProbe(int folder, const std::string& name, bool forWriting, FileStatus& status, bool& looked);
// Opens again by its name a file that a look found (Read, Update or Append), so that
// neither the open nor a read can wait: a link in its place is not followed, and the
// open file must be a regular file (else EINVAL) and the one looked at (else EAGAIN).
int OpenLookedAt(int folder, const std::string& name, OpenMode mode, const FileStatus& looked);
// Reads up to buffer.size() bytes; 0 at the end; nullopt on failure.
std::optional<std::size_t> Read(int descriptor, std::span<char> buffer);
// The same at an offset, without moving the file position.
std::optional<std::size_t> ReadAt(int descriptor, std::uint64_t offset, std::span<char> buffer);
// Writes all of bytes; a stream goes as WriteAll writes it. With a deadline, a descriptor
// that does not block is waited for until then, and the write fails with ETIMEDOUT.
bool Write(int descriptor, std::string_view bytes, bool stream,
           std::optional<std::chrono::steady_clock::time_point> deadline);
// Writes all of bytes at an offset, without moving the file position.
bool WriteAt(int descriptor, std::uint64_t offset, std::string_view bytes);
bool Truncate(int descriptor, std::uint64_t length);
// Makes the file's data durable; a file that is no file of the disk has none to flush.
bool Flush(int descriptor);
// Starts writing the file's data to the disk without waiting for it; a hint, never a failure.
void StartWriteBack(int descriptor);
// A new regular file in the folder that has no name yet (Linux: O_TMPFILE), read and
// written, with the permission bits given: nobody else can open it until NameUnnamed
// links it. -1 with ENOTSUP where the system or the file system makes no such file, or
// could not give it a name later (no /proc).
int CreateUnnamed(int folder, std::uint32_t permissions);
// Whether this system makes such files at all: where it does not, no try is made (and
// none is counted), so that a run takes the same steps as on a system without them.
bool MakesUnnamedFiles();
// Gives a file of CreateUnnamed its first name; EEXIST when the name is taken.
bool NameUnnamed(int descriptor, int folder, const std::string& name);
// Marks a new file of the run as in use for as long as it is open (POSIX: flock); on
// Windows the run's open for writing says so already.
bool MarkInUse(int descriptor);
// Removes a file that a run of the acting user left: only a regular file with one name
// that this user owns and that no run has marked in use (MarkInUse), looked at
// without following a link. Anything else (a link, a folder, a pipe, another user's
// file, a run's file in use) stays: false, with errno set.
bool RemoveOwnLeftover(int folder, const std::string& name);
// The status of an open descriptor.
bool StatusOf(int descriptor, FileStatus& status);
// What a name is, a symbolic link itself rather than its target.
bool StatusAt(int folder, const std::string& name, FileStatus& status);
// What a name is once links are followed.
bool FollowedStatusAt(int folder, const std::string& name, FileStatus& status);
// A symbolic link's target; nullopt on failure (EINVAL where names are never links).
std::optional<std::string> ReadLinkAt(int folder, const std::string& name);
// True when the name is a device or a pipe, which is no file of the run's to remove.
bool IsDeviceAt(int folder, const std::string& name);
// Removes a name.
bool RemoveAt(int folder, const std::string& name);
// Renames a name over another in the same folder; on Windows written through.
bool RenameAt(int folder, const std::string& from, const std::string& to);
// Whether a rename may replace a file that is open.
bool RenameReplacesOpenFile();
// Gives an existing file a second name (a hard link).
bool HardLinkAt(int folder, const std::string& existing, const std::string& newName);
// Makes a rename in the folder durable; a folder that cannot be opened for it is
// passed over (true).
bool FlushFolderAt(int folder, const std::string& name);
// The names in a folder, "." and ".." left out, in no order.
std::optional<std::vector<std::string>> ListAt(int folder, const std::string& name);

// --- A file's bytes in memory (posix_mapping.cc, windows_mapping.cc) -------------
// Whether this system maps files for reading; where it does not, the file is read into
// pages of their own.
bool MapsFiles();
// Pages of their own, zero-filled, for size bytes, from a page boundary; extent tells
// how many bytes they take in whole pages. nullptr when the system has none. With
// atOnce, where the system can, it gives every page now rather than each as it is
// first touched: for memory that is about to be filled whole.
char* NewPages(std::size_t size, std::size_t& extent, bool atOnce);
// Maps the first size bytes of an open file read-only for its owner (a Platform): the
// mapping's entry in the table of mapped files, or -1 where the file is not mapped (it
// is then read). Should a page of it be touched once another program cut the file
// short (or the disk failed), the process writes cutLine to errorOutput and ends with
// 100 there and then.
int MapFile(int descriptor, std::size_t size, const void* owner, const std::string& name, int errorOutput,
            const std::string& cutLine, char*& address, std::size_t& extent);
// Puts pages of their own with the same bytes in the mapping's place, at its address;
// false when the system has no memory for them.
bool CopyToOwnPages(int entry, char* address, std::size_t extent, std::size_t size);
// Gives the pages back, and the entry (-1: pages of their own) with them.
void ReleasePages(int entry, char* address, std::size_t extent);
// The name of the file behind a mapping.
std::string MappedName(int entry);
// Reads a byte of each page of the owner's mappings still backed by their files: a page
// of a file cut short ends the process there (see MapFile).
void LookAtMappedPages(const void* owner);

// --- Sharing the log ----------------------------------------------------------
// See Platform::CopyOwnership and Platform::KeepAccess.
bool CopyOwnership(int descriptor, int from, const FileStatus& status);
bool KeepAccess(int descriptor, const FileStatus& status);
// Gives the new file the access control list of the file it replaces (the name, in the
// folder, of the file whose status is given), or none where that file has none; true
// where the system has no such lists. False, with errno set, when the replaced file is
// no longer that file or its list cannot be read or given.
bool KeepAccessList(int descriptor, int folder, const std::string& replaced, const FileStatus& status);
// See Platform::WrittenOnlyByWritersOf and Platform::CopyAccessList.
bool WrittenOnlyByWritersOf(int descriptor, int log, std::string& why);
bool CopyAccessList(int descriptor, int from);
// See Platform::OpenLockFile: -1 on failure; created tells a new file.
int OpenLockFile(int folder, const std::string& name, std::uint32_t group, bool& created);
// Opens the caller log for the writers' lock (see TryWritersLock): for writing, not
// truncated, without following a link in its place or waiting; -1 on failure (ENOTSUP
// where the system has no such lock).
int OpenLogToLock(int folder, const std::string& name);
// One try at the exclusive lock: had, held by another, or failed (errno set).
enum class LockTry { Locked, Held, Failed };
LockTry TryLock(int descriptor);
// The same as a lock that only a process with the file open for writing can take (on
// Linux an open file description's write lock), on one byte far beyond any record.
LockTry TryWritersLock(int descriptor);
// Waits for that lock (the writers' one where asked) at most about `wait`: in the
// kernel where the system can bound such a wait, else by one more try after a pause.
// Held when the wait ended without the lock, for the caller to look at its clock.
LockTry WaitForLock(int descriptor, bool writersOnly, std::chrono::milliseconds wait);
LeaseResult TakeLease(int descriptor, bool forWriting);
bool LeaseUndisturbed(int descriptor);
void ReleaseLease(int descriptor);

// --- The signals that end a run (posix_signals.cc, windows_signals.cc) ----------
// While a name is guarded, a signal (on Windows a console event) that ends the run
// removes it first. One name at a time.
void GuardName(int folder, const std::string& name);
void ForgetGuardedName(int folder, const std::string& name);
#ifndef _WIN32
// Removes every guarded name, as an ending signal's handler does: only what a signal
// handler may do, for the bus error's handler (posix_mapping.cc) that ends the run.
void RemoveGuardedNames();
#endif
// Holds back the ending signals, nested; they arrive when the last hold is released.
void HoldEndingSignals();
void ReleaseEndingSignals();
// True when an ending signal (event) is waiting for the hold to end.
bool EndingSignalPending();
// Whether the rewrite in place may cut the log only under a write lease.
bool CutNeedsLease();
// How long a broken write lease lasts before the system ends it; zero when unknown.
std::chrono::milliseconds LeaseBreakTime();

// --- The tools' own part (tool_system.cc; posix.cc, windows_tool_files.cc) ---------
// The name as a path of the C++ library: its bytes, or its characters in the ANSI code page.
std::filesystem::path ToolPath(std::string_view name);
// Creates a file to be written where no name is yet, not even a link (EEXIST where one
// is); -1 on failure.
int CreateNewFile(const char* path);

// --- The steps of Platform::Locate ------------------------------------------------
// Whether names on this system may be symbolic links that a run must look at itself;
// where they may not (Windows), a path's folder is opened whole.
bool NamesMayBeLinks();
// A symbolic link's own status and its target, taken from one and the same link: a link
// swapped for another between two looks is found out (EAGAIN).
bool LinkAt(int folder, const std::string& name, FileStatus& status, std::string& target);
// Opens a folder by its name in a folder, without following a link in its place, so
// that only what was looked at is used; any path from kWorkingDirectory. -1 on failure.
// A folder that names will be used in is opened readable where it may be read, so that
// its own descriptor can flush it; one only passed through needs no more than passing.
int OpenFolderAt(int folder, const std::string& name, bool holdsNames = false);

// The user the process acts as, whether it may act as anyone, and the step that gives
// that power up for good.
std::uint32_t EffectiveUser();
bool IsPrivileged();
bool BecomeUser(std::uint32_t user, std::uint32_t group);
// The groups the user is in by the system's files of users and groups
// (user_database.h): its own group first; nullopt when they have no entry for it or
// cannot be read. Windows has none.
std::optional<std::vector<std::uint32_t>> GroupsOfUser(std::uint32_t user);

}  // namespace korven::system
