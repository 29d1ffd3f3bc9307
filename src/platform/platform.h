// SPDX-License-Identifier: MIT
// KORVEN's one door to the system: the clock, the console and the files. The logic
// never calls the system itself, so tests run it with a fixed date, in a temporary
// directory, with a failure injected at any chosen operation.
//
// Every file and console operation below counts as one operation of the run. A run
// ends only where a call says so: EndRun, EndWithError, and the operations whose names
// end in OrEnd. When one of those fails, the checked build writes one error line and
// ends the run there with the operation's error number; the DOS build passes the
// failure over and the call returns it (false, nullopt, a closed file). Every other
// operation only answers: it reports nothing and leaves errno set.
//
// This header and the ones it includes name no system type (see README's Layout).
#pragma once

#include <chrono>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace korven {

namespace system {
enum class OpenMode;
}  // namespace system

using Date = CalendarDate;

class FailuresPassedOver;

// How long a run waits for the others that share the caller log. Tests shorten them.
struct SharingWaits {
  // For another KORVEN run on the same log: a run takes well under a second.
  std::chrono::milliseconds Lock{30000};
  // After the rename, for a line that opened the old log before it to close it (a line
  // takes milliseconds; 5 s leaves room for a loaded machine).
  std::chrono::milliseconds LateWriter{5000};
  // After the rename, for an open that found the log's name just before it and has not
  // reached the old file yet (a line's open takes microseconds; one that the machine
  // holds up for longer than this between the two could still write there unseen).
  std::chrono::milliseconds OpenUnderWay{20};
  // Before a rewrite in place, for the lines to close the log so that a write lease can be had.
  std::chrono::milliseconds Lease{2000};
  // Without a lease, the old log is watched until nothing has reached it for Quiet, at
  // most QuietLimit, so that a log written all the time still ends the wait.
  std::chrono::milliseconds Quiet{50};
  std::chrono::milliseconds QuietLimit{1000};
  // For the rewrite in place to move what lines append behind the survivors: a log
  // written all that time is left for the next run, so that the lock and the signals
  // are not held for as long as the lines go on.
  std::chrono::milliseconds InPlace{5000};
  std::uint32_t InPlaceBatches = 1000;
  // How long the system keeps a line's open waiting once it has broken a write lease,
  // before it ends the lease: unset, the system's own (Platform::LeaseBreakTime).
  std::optional<std::chrono::milliseconds> LeaseBreak;
  // For a display file that is a pipe or a device to take the screen.
  std::chrono::milliseconds DisplayWrite{2000};
};

// Told of every file and console operation (and every pause) just before it reaches
// the system: the tests' FaultInjector (faults.h) counts them, acts at one or fails it.
class OperationObserver {
 public:
  virtual ~OperationObserver() = default;
  // 0 lets the operation go on to the system; an errno value makes it fail with that
  // error instead. A flush names what it flushes (the file or folder as the platform
  // names it in its folder); other operations name nothing.
  virtual int BeforeOperation(Operation operation, std::string_view name) = 0;
};

// Who may write a file, as its mode and access control list grant it: its owner (who
// may always give himself the right), the users and groups the list names, each with
// whether it may write as far as the list's mask lets it, its group and everybody else
// (see README for the systems without such lists, and Windows).
struct FileWriters {
  std::uint32_t Owner = 0;
  std::vector<std::pair<std::uint32_t, bool>> Users;
  std::uint32_t Group = 0;
  bool GroupWrites = false;
  std::vector<std::pair<std::uint32_t, bool>> Groups;
  bool OthersWrite = false;
};

struct UserDatabaseText {
  std::string Users;   // /etc/passwd
  std::string Groups;  // /etc/group
};

enum class LockResult { Locked, TimedOut, Unavailable };

// A read lease is granted only while nobody holds the file open for writing, a write
// lease only while nobody holds it open at all; while one is held, another program's
// open of the file waits until it is released.
enum class LeaseResult { Granted, Busy, Unavailable };

struct PlatformOptions {
  BuildProfile Profile = CheckedBuild();
  std::optional<Date> FixedDate;      // the date the clock reports; the system date when empty
  // Without a fixed date: the system's time the clock reads, in seconds since 1 January
  // 1970 UTC, taken to the local date as the system's own time is; the system's when empty.
  std::optional<std::int64_t> ClockSeconds;
  int Directory = kWorkingDirectory;  // an open directory that relative paths are resolved against
  int Input = 0;
  int Output = 1;
  int ErrorOutput = 2;
  SharingWaits Waits;
  // Whether a run by root acts as the board's user (the tests keep their own power).
  bool MayChangeUser = true;
  OperationObserver* Observer = nullptr;
};

// Called first, before anything is opened: opens each of the standard descriptors 0, 1
// and 2 that is closed on the null device, so that no file of the run takes its number
// and receives console or error lines. Ignores SIGXFSZ, so that a file-size limit makes
// a write fail like a full disk instead of killing the run half way through its
// rewrite of the log. On Windows the standard streams are made binary.
void PrepareProcess();

// The file access probe: can a file be opened (read and write access), or be written
// (an existing file is opened for writing and left as it is; a missing one is created
// empty)? Opens the file and closes it at once, without following a link in its place
// and without waiting; every failure is the answer false. An empty path (a standard
// stream) passes. To be opened, the path must name a regular file (a pipe or a device
// could not be read to its end); opened then gets what it is.
bool CanOpen(Platform& platform, std::string_view path, bool forWriting, std::optional<FileStatus>* opened = nullptr);

class Platform {
 public:
  explicit Platform(PlatformOptions options);

  const BuildProfile& Profile() const { return options_.Profile; }
  const SharingWaits& Waits() const { return options_.Waits; }
  Date Today() const;

  // --- Console -------------------------------------------------------------
  // Writes one CP437 text and a line end to the standard output.
  void ConsoleLineOrEnd(std::string_view text);
  // Several such lines with one write: one console operation.
  void ConsoleLinesOrEnd(std::span<const std::string_view> texts);
  // Ends the run with the exit code; nothing after it happens.
  [[noreturn]] void EndRun(int exitCode) const;
  // Writes the error line for a failure that ends the run in every build, then ends it.
  [[noreturn]] void EndWithError(int errorNumber, Operation operation, std::string_view name,
                                 std::string_view reason);

  // --- Files ---------------------------------------------------------------
  // Opens an existing file for reading; "" is the standard input. The open does not
  // wait for the writer of a pipe.
  File OpenForReadingOrEnd(std::string_view path);
  // Opens an existing file for reading and writing, without truncating it.
  File OpenForUpdateOrEnd(std::string_view path);
  // Creates a file or truncates an existing one; "" is the standard output. A pipe
  // that nobody reads fails at once instead of holding up the run.
  File CreateOrEnd(std::string_view path);
  // Creates a file that must not exist yet, opened for appending. Does not report: a
  // closed File with errno set on failure.
  File CreateExclusive(std::string_view path, std::uint32_t mode);

  // Creates a new file in the folder of an InFolder that has no name yet (Linux), read
  // and written: nobody can open it before NameNewFile gives it one. Where no such file
  // can be made, a closed File with ENOTSUP. Its failures are told under standsFor, the
  // name it is to take the place of, until it has one. Does not report.
  File CreateUnnamed(std::string_view standsFor, std::uint32_t mode);
  // Gives a file of CreateUnnamed its first name; false, with errno set (EEXIST when the
  // name is taken), otherwise. Does not report.
  bool NameNewFile(File& file, std::string_view name);
  // Marks a new file of the run as in use until it is closed, so that no run's sweep
  // takes it for a leftover (RemoveOwnLeftover). Not an operation; false where the
  // system cannot mark it (the sweep then cannot judge it either).
  bool MarkInUse(File& file);
  // Removes what a run of the acting user left under a name of the run's own: a regular
  // file with one name that this user owns and that no run has marked in use, looked at
  // without following a link. Anything else stays. Neither counts nor reports.
  bool RemoveOwnLeftover(std::string_view name) const;

  // Opens again a file that a look found (status looked) by its name in the folder
  // the run works in: to be read, read and written (forUpdate), or appended to. No
  // open and no read of it can wait; a link in its place is not followed; a file that
  // is no regular file (EINVAL) or not the one looked at (EAGAIN) is not opened. Does
  // not report: a closed File with errno set on failure.
  enum class LookedAtUse { Read, Update, Append };
  File OpenLookedAt(std::string_view path, const FileStatus& looked, LookedAtUse use);
  // Reads up to buffer.size() bytes; 0 at the end of the file; nullopt on failure.
  std::optional<std::size_t> ReadOrEnd(File& file, std::span<char> buffer, Ending ending = Ending::ByBuild);
  std::optional<std::size_t> TryRead(File& file, std::span<char> buffer);
  // The same at an offset, without moving the file position.
  std::optional<std::size_t> ReadAtOrEnd(File& file, std::uint64_t offset, std::span<char> buffer);
  // The first size bytes of an open regular file, mapped read-only: nothing is copied;
  // one read operation. Empty memory, when the system does not map this file (it is then
  // to be read); nullopt when the read failed (reported by the build's rules). Should
  // another program cut the file short while the memory is in use (or the disk fail), a
  // touch of a page past the cut ends the run there and then with an error line (100)
  // naming the file: nothing is written from bytes that are gone, and the run's files
  // beside the log stay as a run stopped at that point leaves them.
  std::optional<FileMemory> MapForReadingOrEnd(File& file, std::size_t size);
  // Lets go of the file behind mapped memory: its bytes are copied into pages of their
  // own at the same address, so that every view of them stays valid (a mapping holds the
  // file open: no write lease is granted on it until then). Ends the run (203) when there
  // is no memory for the copy.
  void LetGoOfFileOrEnd(FileMemory& memory);
  bool WriteOrEnd(File& file, std::string_view bytes);
  // At an offset, without moving the file position.
  bool WriteAtOrEnd(File& file, std::uint64_t offset, std::string_view bytes);
  bool TruncateOrEnd(File& file, std::uint64_t length);
  bool FlushOrEnd(File& file);
  // Starts writing the file's data to the disk without waiting, so that the flushes
  // that follow take less: no operation (it makes nothing durable), never a failure.
  void StartWriteBack(File& file);
  bool CloseOrEnd(File& file);
  std::optional<FileStatus> StatusOrEnd(File& file);
  // The status of what a path names, a symbolic link itself rather than its target.
  // Does not report: nullopt, with errno set, when there is none or it cannot be looked at.
  std::optional<FileStatus> LinkStatus(std::string_view path);
  // Makes a new file the old one's equal for everyone who may use it: owner, group,
  // permission bits and extended attributes (the access control list among them).
  // Does not report: false, with errno set, when the system does not allow all of it.
  bool CopyOwnership(File& file, File& from, const FileStatus& status);
  // Gives a new file the group and permission bits of the file it replaces, and its
  // owner where the system allows that. Does not report: false, with errno set, when
  // the group or the bits cannot be kept.
  bool KeepAccess(File& file, const FileStatus& status);
  // The same for a file about to replace the file of that status under the name
  // `replaced`, and its access control list too (where the system has them): the new
  // file gets that file's list, or none when it has none. False also when `replaced`
  // no longer names that file.
  bool KeepAccess(File& file, const FileStatus& status, std::string_view replaced);
  // Who may write the open file; nullopt, with errno set, when its access control list
  // cannot be read or makes no sense. Not an operation of the run.
  std::optional<FileWriters> WritersOf(File& file);
  // Whether the run's own user holds the group; nullopt when the system cannot tell.
  std::optional<bool> HoldsGroup(std::uint32_t group) const;
  // Gives a new file the access control list of another (none where that has none or
  // the system has none). Does not report: false, with errno set, when it cannot.
  bool CopyAccessList(File& file, File& from);
  // Removes a file; a pipe or a device in its place (a display file's path may name one)
  // is left alone.
  bool DeleteOrEnd(std::string_view path);
  // Removes a file this run made itself (its journal, the old log's second name): it is
  // not looked at first. (On Windows a file with other names has its name taken by a
  // rename instead: see windows.cc.)
  bool DeleteOwnOrEnd(std::string_view path);
  // Renames the file's path over another path; the file is known by the new path afterwards.
  bool RenameOrEnd(File& file, std::string_view to);
  // Gives the file the path `to` as a second name, in place of the file there, in one
  // step that opens nothing with delete access on either (Windows; a rename operation).
  // Does not report: false, with errno set (EACCES while anybody holds the file at `to`
  // open, ENOTSUP on POSIX). The file is known by `to` afterwards.
  bool TryLinkOver(File& file, std::string_view to);
  // Whether a rename may replace a file that is open (POSIX); on Windows nobody may
  // hold the replaced file open, the run itself included.
  bool RenameReplacesOpenFile() const;
  // Gives an existing file a second name (a hard link), opening nothing on it that a
  // line's open could meet. Does not report: false, with errno set, when the system or
  // the file system does not allow it (FAT and exFAT have no second names).
  bool LinkAs(std::string_view path, std::string_view newName);
  // Makes a rename in the directory durable. A directory that cannot be opened for it
  // (no read permission) is passed over; a failure is reported under reportAs.
  bool FlushDirectoryOrEnd(std::string_view directory, std::string_view reportAs);
  // The names in a directory, "." and ".." left out; nullopt when it cannot be read.
  std::optional<std::vector<std::string>> ListDirectory(std::string_view directory);
  // Removes a file; does not report: false, with errno set, on failure (EACCES on
  // Windows while anybody holds a file with other names open).
  bool TryRemove(std::string_view path);
  // For clean-up on the way out: neither counts nor reports.
  void RemoveQuietly(std::string_view path) const;

  // The path as this build names a file (the DOS build cuts it).
  std::string FileName(std::string_view path) const;
  // Reports a failure by the build's rules; returns when the run goes on.
  void ReportFailureOrEnd(Operation operation, std::string_view name, int systemError);

  // --- Names in shared folders and who the run acts as ----------------------
  // The steps of a walk of a path by the rules of Location (config/locate.h), none an
  // operation of the run; a failure leaves errno set. Opens a folder named in `in` (the
  // folder relative paths start from when nullptr) without following a link in its
  // place; one that names will be used in (holdsNames) readable where it may be, so that
  // it can be flushed. A closed File on failure.
  File OpenFolder(const File* in, std::string_view name, bool holdsNames = false);
  // What a name in the folder is, a link itself.
  std::optional<FileStatus> StatusIn(const File& folder, std::string_view name);
  std::optional<FileStatus> StatusOf(const File& file);
  // A link's own status and its target, of one and the same link: one swapped for
  // another between two looks is found out (EAGAIN).
  bool ReadLink(const File& folder, std::string_view name, FileStatus& status, std::string& target);
  // The folder a walk of the folder part `path` kept, lent with where it led (Path) and
  // what it was; none once the run has become another user: that user's own rights must
  // carry every step of a path.
  std::optional<Location> KnownFolder(const std::string& path) const;
  // Keeps the folder that a walk of the folder part `path` reached for the run's later
  // names in it (most boards keep all their files in one), and lends it back.
  File KeepFolder(const std::string& path, File folder, const std::string& shown, const FileStatus& status);
  // The place of a name in the folder the walk ended in.
  Location PlaceIn(File folder, std::string name, std::string shown, std::optional<FileStatus> found,
                   const FileStatus& folderStatus) const;
  // True when the run could act as any user (root on POSIX); false on Windows.
  bool MayActAsAnyone() const;
  // Whether a name may be a link that someone else planted (POSIX); on Windows making
  // links takes a privilege, and owners and modes are the access control lists' business.
  bool NamesMayBeLinks() const;
  // The user the run acts as.
  std::uint32_t ActingUser() const;
  // Whether a file the run makes may be given to another owner (root on POSIX).
  bool MayGiveFilesAway() const;
  // Gives up the run's power for good: from here on it is that user, with that group as
  // its only group. False, with errno set, when the system refused any of it.
  bool BecomeUser(std::uint32_t user, std::uint32_t group);
  // The text of the system's files of users and groups (config/user_database.h);
  // nullopt where the first cannot be read or there are none. Not an operation of the run.
  std::optional<UserDatabaseText> UserDatabase() const;
  // One line on the standard error naming a file and why the run could not use it,
  // after the console message that ended the run because of that file.
  void ExplainOnErrorOutput(Operation operation, std::string_view name, std::string_view reason) const;
  // The path as error lines show it: a name in the folder of an InFolder under that
  // folder's path.
  std::string ShownName(std::string_view name) const;

  // --- Sharing the log with the board --------------------------------------
  // Opens a file that serves only as a lock, without following a link in its place. A
  // missing one is created empty, readable by its owner and by the group given (the
  // board's), and nobody else: whoever may open it may hold the lock. A file that is not
  // an empty regular file with one name is not the lock file KORVEN made and is not used
  // (EINVAL); nothing is ever written to it or changed in its mode but for taking away
  // the others' read permission from the lock file the run's own user made. Does not
  // report: a closed File with errno set on failure; `created` tells a new file.
  File OpenLockFile(std::string_view path, std::uint32_t group, bool& created);
  // Opens the caller log for the writers' Lock. Does not report: a closed File with errno
  // set on failure (ENOTSUP where the system has no such lock).
  File OpenLogToLock(std::string_view path);
  // Takes an exclusive advisory lock on the file, waiting at most `wait` for another
  // holder to let go. The system releases it when the file is closed or the process dies.
  // writersOnly: on the log opened by OpenLogToLock, as a lock that only a process that
  // may write the log can take; it holds none of the log's records, so no line waits for it.
  LockResult Lock(File& file, std::chrono::milliseconds wait, bool writersOnly = false);
  // A write lease needs the file open for writing.
  LeaseResult TakeLease(File& file, bool forWriting);
  // True while no other program has asked to open the file since the lease was granted.
  bool LeaseUndisturbed(File& file);
  void ReleaseLease(File& file);
  // Waits, at most `wait`, while the lease lasts undisturbed; counts as a pause.
  void AwaitLeaseBreak(File& file, std::chrono::microseconds wait);
  // Waits a moment; counts as an operation, so that tests can act at each pause.
  void Pause(std::chrono::microseconds duration);
  std::chrono::steady_clock::time_point Now() const;
  // A number that tells this process from the other processes running now; asked of the
  // system once, as a platform serves the one process that made it.
  std::uint32_t ProcessNumber() const;
  // A number nobody can foresee, from the system's source of them; where it has none,
  // one from the process number and the clock.
  std::uint32_t UnforeseenNumber() const;
  // While a file is guarded, a signal that ends the run (SIGTERM, SIGINT, SIGHUP)
  // removes it first. Up to four files at a time.
  void GuardTemporary(std::string_view path);
  void ForgetTemporary(std::string_view path);
  // Holds back the signals that end the run, for a step that must not stop half-way;
  // they arrive when released.
  void HoldSignals();
  void ReleaseSignals();
  // True when a signal that ends the run arrived while they were held: a step that can
  // stop at a point of its own choosing stops there.
  bool EndingSignalPending() const;
  // Whether a rewrite in place may cut the log only under a write lease: where the
  // system has leases (POSIX), a cut without one could take a call that a line appended
  // after the last look. Windows has none, and its lines cannot be made to wait.
  bool CutNeedsLease() const;
  // How long, at the least, a write lease lasts once a line's open has broken it: the
  // line waits that long for its holder (Linux: /proc/sys/fs/lease-break-time); zero
  // where it cannot be told.
  std::chrono::milliseconds LeaseBreakTime() const;

 private:
  friend bool CanOpen(Platform& platform, std::string_view path, bool forWriting, std::optional<FileStatus>* opened);
  // Begins one operation: true when the observer has it fail (errno is then set).
  bool Injected(Operation operation, std::string_view name = {});
  void Report(Operation operation, std::string_view name, int systemError, Ending ending);
  // Reads every page this platform mapped (after an EFAULT): a page past a cut ends the
  // run as it is touched.
  void EndIfMappedFileCut();
  // One OrEnd operation: the observer's hook (told hooked), the system's call, and its
  // failure reported under shown by the ending given.
  template <typename Call>
  bool Checked(Operation operation, std::string_view shown, Call&& call, std::string_view hooked = {},
               Ending ending = Ending::ByBuild) {
    if (!Injected(operation, hooked) && call()) return true;
    Report(operation, shown, errno, ending);
    return false;
  }
  File Unopened(std::string_view path) const;
  File OpenFile(std::string_view path, system::OpenMode mode, std::uint32_t permissions, Operation operation);
  File StandardStream(int descriptor, std::string_view name) const;
  std::string ErrorLine(int errorNumber, Operation operation, std::string_view name, std::string_view reason) const;
  void WriteErrorLine(int errorNumber, Operation operation, std::string_view name, std::string_view reason) const;

  // Folders a walk reached, kept open for the run's later names in them.
  struct KeptFolder {
    std::string Path;  // the folder part of the path as the run was given it
    int Base = kWorkingDirectory;  // what a relative Path was followed from
    File Folder;
    std::string Shown;  // the folder's path as followed, links resolved
    FileStatus Status;
    bool Usable = true;
  };
  static File Lent(const File& folder);

  friend class InFolder;
  friend class FailuresPassedOver;
  FailuresPassedOver* passingOver_ = nullptr;
  PlatformOptions options_;
  int baseDirectory_ = kWorkingDirectory;  // what relative paths of the settings start from
  std::vector<KeptFolder> keptFolders_;
  // Asked of the system once: the user changes only by BecomeUser, which forgets it.
  mutable std::optional<std::uint32_t> actingUser_;
  mutable std::optional<bool> privileged_;
  mutable std::uint32_t processNumber_ = 0;  // 0 until asked: no process has that number
  std::string shownFolder_;                // the path of the folder of an InFolder
  bool utf8Console_ = false;
};

// A stretch of the run in which failures end nothing, for a file the run may do
// without (the JSON file for the web): while it lasts, an OrEnd operation that fails
// ends the run in neither build but answers its failure as the DOS build's does, and
// the first failure is kept. A file cut short under the log's mapping still ends the
// run at the next OrEnd operation, as everywhere: that is the log's failure.
class FailuresPassedOver {
 public:
  struct Failure {
    Operation FailedOperation;
    std::string Name;
    int SystemError;
  };
  explicit FailuresPassedOver(Platform& platform) : platform_(platform), outer_(platform.passingOver_) {
    platform.passingOver_ = this;
  }
  ~FailuresPassedOver() { platform_.passingOver_ = outer_; }
  FailuresPassedOver(const FailuresPassedOver&) = delete;
  FailuresPassedOver& operator=(const FailuresPassedOver&) = delete;
  const std::optional<Failure>& First() const { return first_; }
  // Tells the first failure, if there was one, in one line on the standard error.
  void TellFirst() const {
    if (first_) platform_.ExplainOnErrorOutput(first_->FailedOperation, first_->Name, std::strerror(first_->SystemError));
  }

 private:
  friend class Platform;
  Platform& platform_;
  FailuresPassedOver* outer_;
  std::optional<Failure> first_;
};

}  // namespace korven
