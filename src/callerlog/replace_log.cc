// SPDX-License-Identifier: MIT
#include "callerlog/replace_log.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include "callerlog/in_place.h"
#include "callerlog/log_files.h"
#include "callerlog/log_tail.h"
#include "config/new_names.h"

namespace korven {

namespace {

// A new file that is removed again unless it has been renamed into place, also when a
// signal ends the run.
struct TemporaryFile {
  explicit TemporaryFile(Platform& owner) : platform(owner) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Discard(); }

  void Discard() {
    if (!file.IsOpen() || committed) return;
    File closing = std::move(file);
    platform.RemoveQuietly(name);
    platform.ForgetTemporary(name);
  }

  Platform& platform;
  File file;
  std::string name;
  bool committed = false;
  int error = 0;  // why it could not be created
};

// The new log is made in the log's own folder, where the run works (InFolder).
void CreateTemporary(Platform& platform, TemporaryFile& temporary) {
  std::uint32_t number = platform.ProcessNumber();
  temporary.error = TryNewNames([&](int tries) {
    temporary.name = NewLogName(number + static_cast<std::uint32_t>(tries));
    // Guarded before it exists, so that no signal falls between its creation and its guard.
    platform.GuardTemporary(temporary.name);
    temporary.file = platform.CreateExclusive(temporary.name, 0600);
    if (temporary.file.IsOpen()) return 0;
    const int error = errno;
    platform.ForgetTemporary(temporary.name);
    return error;
  });
}

// Copies the whole records that reached the old log beyond `copied` to the end of `to`.
// The old log's size afterwards goes to `size`.
bool CopyAppended(Platform& platform, File& old, File& to, std::uint64_t& copied, std::uint64_t* size = nullptr) {
  for (;;) {
    std::optional<Tail> tail = RecordsBeyond(platform, old, copied);
    if (!tail) return false;
    if (size != nullptr) *size = tail->Status.Size;
    if (tail->Records.empty()) return true;
    // `copied` counts the old file's bytes looked at, the calls among them go over.
    std::string calls = WithoutEmptyRecords(tail->Records);
    if (!calls.empty() && !platform.WriteOrEnd(to, calls)) return false;
    copied += tail->Records.size();
  }
}

// Without a lease: watches the old log until nothing has reached it for a while and no
// record is half-written, within a bound.
bool CopyUntilQuiet(Platform& platform, File& old, File& to, std::uint64_t& copied) {
  const auto started = platform.Now();
  auto lastNews = started;
  std::uint64_t seen = copied;
  for (;;) {
    std::uint64_t size = 0;
    if (!CopyAppended(platform, old, to, copied, &size)) return false;
    auto now = platform.Now();
    if (size != seen) lastNews = now;
    seen = size;
    if ((size <= copied && now - lastNews >= platform.Waits().Quiet) || now - started >= platform.Waits().QuietLimit) {
      return true;
    }
    platform.Pause(kRetryPause);
  }
}

// After the rename: the records that lines which opened the old log before it still
// write there. Once a read lease is granted nobody has the old log open for writing,
// and nobody can open it again (it has no name left), so what it holds then is all.
// The look under a granted lease sees all there is, so the lease is asked for first;
// while lines still hold the old log open, what they wrote so far is copied meanwhile.
bool CopyLateAppends(Platform& platform, File& old, File& to, std::uint64_t& copied) {
  const auto deadline = platform.Now() + platform.Waits().LateWriter;
  for (;;) {
    LeaseResult lease = platform.TakeLease(old, false);
    if (lease == LeaseResult::Unavailable) return CopyUntilQuiet(platform, old, to, copied);
    if (lease == LeaseResult::Granted) {
      bool copiedAll = CopyAppended(platform, old, to, copied);
      // A line that was half-way into its open when the lease was granted waits for it;
      // it is let go and then waited for like the others.
      bool undisturbed = platform.LeaseUndisturbed(old);
      platform.ReleaseLease(old);
      if (!copiedAll || undisturbed) return copiedAll;
    } else if (!CopyAppended(platform, old, to, copied)) {
      return false;
    }
    if (platform.Now() >= deadline) return CopyAppended(platform, old, to, copied);
    platform.Pause(kRetryPause);
  }
}

// Gives the log a second name, not yet durable; "" where the folder or the file system
// has no second names (the replacement then goes on without one).
std::string KeepOldLog(Platform& platform, const std::string& logPath) {
  const std::uint32_t number = platform.ProcessNumber();
  std::string name;
  const int error = TryNewNames([&](int tries) {
    name = KeeperName(number + static_cast<std::uint32_t>(tries));
    return platform.LinkAs(logPath, name) ? 0 : errno;
  });
  return error == 0 ? name : "";
}

}  // namespace

bool RewritesInItsOwnFile(const Platform& platform, const FileStatus& log) {
  // A new file would split a log that has other names from them. Where a file can only
  // be renamed over one that nobody holds open (Windows), the rename needs the log with
  // delete access, and while a handle with delete access is open Windows refuses every
  // open that does not share deletion, which is how a board's C runtime opens the log:
  // the line's call would be lost. There the log is always rewritten in its own file.
  if (log.Links > 1 || !platform.RenameReplacesOpenFile()) return true;
  // Nor could a new file be the board's when the log is another user's and the run may
  // not give files away (another member of the board's group): no new file is made.
  return log.Owner != platform.ActingUser() && !platform.MayGiveFilesAway();
}

void ReplaceCallerLog(Platform& platform, std::string_view path, const CallerLog& log, std::string_view surviving) {
  const std::string logPath(path);
  // The file the log was loaded from, if the load kept it open; else opened again.
  File old = std::move(log.Opened);
  if (old.IsOpen()) {
    // Another program may have put another file in its place since.
    std::optional<FileStatus> named = platform.LinkStatus(logPath);
    if (!named) return platform.ReportFailureOrEnd(Operation::Open, platform.ShownName(logPath), errno);
    if (!log.Source || !named->SameFileAs(*log.Source)) return;
  } else {
    old = platform.OpenForReadingOrEnd(logPath);
    if (!old.IsOpen()) return;
  }
  std::optional<FileStatus> status = platform.StatusOrEnd(old);
  if (!status) return;
  // Another program replaced or shortened the log since it was loaded: what is there
  // now is not ours to prune.
  if ((log.Source && !status->SameFileAs(*log.Source)) || status->Size < log.FileLength) return;

  auto inPlace = [&] {
    // A write lease is granted only on a file that no other descriptor has open, the
    // run's own among them.
    platform.CloseOrEnd(old);
    RewriteInPlace(platform, logPath, log, surviving);
  };
  if (RewritesInItsOwnFile(platform, *status)) return inPlace();

  TemporaryFile temporary(platform);
  CreateTemporary(platform, temporary);
  if (!temporary.file.IsOpen()) {
    if (FolderRefusesNewFile(temporary.error)) return inPlace();
    platform.ReportFailureOrEnd(Operation::Create, temporary.name, temporary.error);
    return;
  }
  // The new log must be the board's file as the old one was, or the board could no
  // longer append to it; where the system does not allow that, the old file stays.
  if (!platform.CopyOwnership(temporary.file, old, *status)) {
    temporary.Discard();
    return inPlace();
  }

  // `copied` counts the bytes of the old file that are in the new one (what was loaded,
  // then each look's whole records); `flushed` what of that was flushed to the disk.
  std::uint64_t copied = log.FileLength;
  if (!platform.WriteOrEnd(temporary.file, surviving)) return;
  if (!CopyAppended(platform, old, temporary.file, copied)) return;
  platform.StartWriteBack(temporary.file);

  // From here to the end a signal waits: a run ended between the rename and the late
  // copy would leave records that lines still write into the old file to the next run's
  // recovery, and one ended in the rename itself would not know which log is the log.
  SignalsHeld held(platform);
  // The old log keeps a second name, durable before the rename, until the records lines
  // still append to it after the last look are durable in the new one: a line's fsync
  // made them durable in the old file only, which has no other name after the rename.
  // A run that dies, fails or loses power before then leaves the name to the next run
  // (before the rename it is the log's own, which the next run just removes). Made
  // before the new log's flush, which then carries it to the disk in the same commit:
  // the folder's flush below finds little left to do.
  std::string keeper = KeepOldLog(platform, logPath);
  auto dropKeeper = [&] {
    if (!keeper.empty()) platform.RemoveQuietly(std::exchange(keeper, std::string()));
  };
  if (!platform.FlushOrEnd(temporary.file)) return dropKeeper();
  // Once more just before the rename, for records that came in while flushing.
  std::uint64_t flushed = copied;
  if (!CopyAppended(platform, old, temporary.file, copied)) return dropKeeper();
  if (copied != flushed && !platform.FlushOrEnd(temporary.file)) return dropKeeper();
  // The second name and the new log's name durable before the rename (see above).
  if (!keeper.empty() && !platform.FlushDirectoryOrEnd(".", platform.ShownName(logPath))) dropKeeper();
  if (!platform.RenameOrEnd(temporary.file, logPath)) return dropKeeper();
  temporary.committed = true;
  platform.ForgetTemporary(temporary.name);

  // From here on the new file is the log, and every failure names it.
  flushed = copied;
  if (!CopyLateAppends(platform, old, temporary.file, copied)) return;
  if (copied != flushed && !platform.FlushOrEnd(temporary.file)) return;
  if (!platform.CloseOrEnd(temporary.file)) return;
  platform.CloseOrEnd(old);
  // No flush of the folder for the rename: should a power cut lose it, the old log
  // still has its name and every call (the lines' own flushes made theirs durable in
  // it), and the new log's name is durable with its calls since the flush above, for
  // the next run to take as what a cut run left. The second name then goes with it.
  if (!keeper.empty()) platform.DeleteOwnOrEnd(keeper);
}

}  // namespace korven
