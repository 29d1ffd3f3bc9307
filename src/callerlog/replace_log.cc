// SPDX-License-Identifier: MIT
#include "callerlog/replace_log.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "callerlog/caller_record.h"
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

// Where a file is replaced only while nobody holds it open (Windows): the log is left
// as it is, with every call, for a later run, and one line on stderr says why.
void LeaveUncut(Platform& platform, Operation operation, const std::string& logPath, std::string_view why) {
  platform.ExplainOnErrorOutput(operation, platform.ShownName(logPath),
                                "the log is left as it is, with every call, and pruned by a later run: " + std::string(why));
}

enum class Swap { Done, Held, Failed };

// Windows: copies what the file that is the log holds beyond `copied` into `next`
// (looked at through its other name `liveName`, and closed again: any handle on the log,
// the run's own too, keeps it from being replaced), then at once tries to give `next`
// the log's name in its place. That succeeds only at a moment when no line holds the
// log open; while one does, the new tail is copied and the step tried again, until
// `deadline` (Held). Nothing waits for a quiet log: a line that appends all the time
// leaves moments between its calls all the same.
Swap CopyAndSwap(Platform& platform, const std::string& logPath, const std::string& liveName, std::uint64_t& copied,
                 TemporaryFile& next, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    File live = platform.OpenForReadingOrEnd(liveName);
    if (!live.IsOpen()) return Swap::Failed;
    const bool whole = CopyAppended(platform, live, next.file, copied);
    if (!platform.CloseOrEnd(live) || !whole) return Swap::Failed;
    if (platform.TryLinkOver(next.file, logPath)) return Swap::Done;
    const int error = errno;
    if (error != EACCES) {
      platform.ReportFailureOrEnd(Operation::Rename, platform.ShownName(logPath), error);
      return Swap::Failed;
    }
    if (platform.Now() >= deadline) return Swap::Held;
    platform.Pause(kRetryPause);
  }
}

// The calls that reached a file after it was the log, past the `copied` bytes the file
// that took its place holds: once the step succeeded nobody held that file, and nobody
// can open it by the log's name since, so what it holds now is all it ever will.
std::optional<std::string> LateCalls(Platform& platform, const std::string& frozenName, std::uint64_t copied) {
  File frozen = platform.OpenForReadingOrEnd(frozenName);
  if (!frozen.IsOpen()) return std::nullopt;
  std::optional<Tail> tail = RecordsBeyond(platform, frozen, copied);
  if (!tail || !platform.CloseOrEnd(frozen)) return std::nullopt;
  return WithoutEmptyRecords(tail->Records);
}

// A name of the log that is the run's own (a new log's name, which it keeps as a second
// name after it took the log's) goes only at a moment when nobody holds the log, as the
// step could; tried for as long. Should it stay, the next run takes it away: it holds no
// call the log lacks.
void DropSecondName(Platform& platform, const std::string& name) {
  const auto dropBy = platform.Now() + platform.Waits().LateWriter;
  while (!platform.TryRemove(name) && errno == EACCES && platform.Now() < dropBy) platform.Pause(kRetryPause);
}

}  // namespace

// Once a read lease is granted nobody has the old log open for writing, and nobody can
// open it again (it has no name left but its second one, which no line opens), so what
// it holds then is all, but for an open that found the log's name before the rename and
// has not reached the file yet: it meets the lease, which is held until `settled` for
// that. The look under a granted lease sees all there is, so the lease is asked for
// first; while lines still hold the old log open, what they wrote so far is copied
// meanwhile.
bool CopyLateAppends(Platform& platform, File& old, File& to, std::uint64_t& copied,
                     std::chrono::steady_clock::time_point settled) {
  const auto deadline = platform.Now() + platform.Waits().LateWriter;
  for (;;) {
    LeaseResult lease = platform.TakeLease(old, false);
    if (lease == LeaseResult::Unavailable) return CopyUntilQuiet(platform, old, to, copied);
    if (lease == LeaseResult::Granted) {
      for (auto now = platform.Now(); now < settled && platform.LeaseUndisturbed(old); now = platform.Now()) {
        platform.AwaitLeaseBreak(old, std::chrono::ceil<std::chrono::microseconds>(settled - now));
      }
      bool copiedAll = CopyAppended(platform, old, to, copied);
      // A line whose open met the lease waits for it; it is let go and then waited for
      // like the others.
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

UnheldReplace ReplaceWhileUnheld(Platform& platform, const std::string& logPath, std::string_view content,
                                 std::uint64_t from, File& old, const FileStatus& status) {
  TemporaryFile first(platform);
  CreateTemporary(platform, first);
  if (!first.file.IsOpen()) {
    if (FolderRefusesNewFile(first.error)) return UnheldReplace::NoNewFile;
    platform.ReportFailureOrEnd(Operation::Create, first.name, first.error);
    return UnheldReplace::Failed;
  }
  if (!platform.CopyOwnership(first.file, old, status)) {
    first.Discard();
    return UnheldReplace::NoNewFile;
  }
  std::uint64_t copied = from;
  if (!platform.WriteOrEnd(first.file, content)) return UnheldReplace::Failed;
  if (!CopyAppended(platform, old, first.file, copied)) return UnheldReplace::Failed;

  SignalsHeld held(platform);
  // The old log keeps a second name: through it the run looks at the log without
  // opening it by the log's name, and reads the calls that reach it up to the moment the
  // new log takes its place. A run that ends before then leaves a second name of the
  // log itself, which the next run just removes (log_files.h).
  std::string keeper = KeepOldLog(platform, logPath);
  if (keeper.empty()) {
    first.Discard();
    if (!platform.CloseOrEnd(old)) return UnheldReplace::Failed;
    LeaveUncut(platform, Operation::Link, logPath, "its folder keeps no second name of it (FAT, exFAT)");
    return UnheldReplace::Uncut;
  }
  // Taken again without a handle on the log that the removal would meet (windows.cc).
  auto dropKeeper = [&] {
    if (old.IsOpen()) platform.CloseOrEnd(old);
    DropSecondName(platform, std::exchange(keeper, std::string()));
    return UnheldReplace::Failed;
  };
  // What the new log holds is on the disk before it takes the log's name; the few calls
  // copied in the last looks are flushed with it right after the step, and are in the
  // old log, under its second name, until then.
  if (!platform.FlushOrEnd(first.file)) return dropKeeper();
  if (!platform.FlushDirectoryOrEnd(".", platform.ShownName(logPath))) return dropKeeper();
  if (!platform.CloseOrEnd(old)) return dropKeeper();
  const auto deadline = platform.Now() + platform.Waits().LateWriter;
  switch (CopyAndSwap(platform, logPath, keeper, copied, first, deadline)) {
    case Swap::Done:
      break;
    case Swap::Failed:
      return dropKeeper();
    case Swap::Held: {
      first.Discard();
      // The second name is the log's own still: it goes as a new log's name does.
      DropSecondName(platform, keeper);
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform.Waits().LateWriter).count();
      LeaveUncut(platform, Operation::Rename, logPath,
                 "lines held it open for " + std::to_string(seconds) + " s, which a new log cannot replace");
      return UnheldReplace::Uncut;
    }
  }
  first.committed = true;
  platform.ForgetTemporary(first.name);

  // From here on the new file is the log, and every failure names it. `frozen` names the
  // file that was the log before it (by its second name), `copied` its bytes that the
  // log holds; `current` is the log, still known by its own new name too.
  std::string frozen = keeper;
  TemporaryFile* current = &first;
  std::unique_ptr<TemporaryFile> made;
  const auto roundsEnd = platform.Now() + platform.Waits().LateWriter;
  for (;;) {
    // Always flushed: the new name is not written through as a rename can be, and the
    // flush of the file carries its names to the disk with it (NTFS journals them).
    if (!platform.FlushOrEnd(current->file)) return UnheldReplace::Failed;
    std::optional<std::string> late = LateCalls(platform, frozen, copied);
    if (!late) return UnheldReplace::Failed;
    if (late->empty()) break;
    // A line appended to the file that was the log after the last look and before the
    // step. Its calls are not written into the log, where a line whose C runtime had
    // sought the end before the write could write over them (it appends by a seek and a
    // write): they go with the log's calls into a newer log, which takes the log's place
    // as the one before did; the file that was the log then is looked at in turn.
    std::optional<FileStatus> now = platform.StatusOrEnd(current->file);
    if (!now || !platform.CloseOrEnd(current->file)) return UnheldReplace::Failed;
    auto next = std::make_unique<TemporaryFile>(platform);
    CreateTemporary(platform, *next);
    if (!next->file.IsOpen()) {
      platform.ReportFailureOrEnd(Operation::Create, next->name, next->error);
      return UnheldReplace::Failed;
    }
    File live = platform.OpenForReadingOrEnd(current->name);
    if (!live.IsOpen()) return UnheldReplace::Failed;
    std::uint64_t fromLive = 0;
    const bool whole = platform.CopyOwnership(next->file, live, *now) && CopyAppended(platform, live, next->file, fromLive);
    if (!platform.CloseOrEnd(live) || !whole) return UnheldReplace::Failed;
    if (!platform.WriteOrEnd(next->file, *late) || !platform.FlushOrEnd(next->file)) return UnheldReplace::Failed;
    const Swap swapped = CopyAndSwap(platform, logPath, current->name, fromLive, *next, roundsEnd);
    if (swapped == Swap::Failed) return UnheldReplace::Failed;
    if (swapped == Swap::Held) {
      // The late calls are never written into the live log: they stay in the file that
      // was the log, under its second name, where the next run's recovery takes them
      // into its own new log before that goes live (log_files.h). The log's own new name
      // goes.
      next->Discard();
      DropSecondName(platform, current->name);
      platform.ExplainOnErrorOutput(Operation::Rename, platform.ShownName(logPath),
                                    std::to_string(late->size() / kRecordSize) +
                                        " calls that reached the log in the moment of its replacement are kept in " +
                                        frozen + " for the next run, which takes them in: lines held the log open");
      return UnheldReplace::LateCallsKept;
    }
    next->committed = true;
    platform.ForgetTemporary(next->name);
    // The late calls are in the log now, flushed with the newer log before its step.
    if (!platform.DeleteOwnOrEnd(frozen)) return UnheldReplace::Failed;
    frozen = current->name;
    copied = fromLive;
    made = std::move(next);
    current = made.get();
  }
  if (!platform.CloseOrEnd(current->file)) return UnheldReplace::Failed;
  if (!platform.DeleteOwnOrEnd(frozen)) return UnheldReplace::Failed;
  DropSecondName(platform, current->name);
  return UnheldReplace::Replaced;
}

namespace {

// Windows, where a file is replaced only while nobody holds it open, and a handle with
// delete access on the log would refuse the open of every line whose C runtime does not
// share deletion (a call lost): the run opens nothing with delete access on the log,
// and the new log takes the log's name only at a moment when no line holds it
// (ReplaceWhileUnheld).
void ReplaceOnceNobodyHoldsIt(Platform& platform, const std::string& logPath, const CallerLog& log,
                              std::string_view surviving, File& old, const FileStatus& status) {
  // A new file would split the log from its other names, and a rewrite in its own file
  // could lose the call a line appends between the last look and the cut.
  if (status.Links > 1) {
    if (!platform.CloseOrEnd(old)) return;
    return LeaveUncut(platform, Operation::Rename, logPath, "it has other names, which a new log would split from it");
  }
  if (ReplaceWhileUnheld(platform, logPath, surviving, log.FileLength, old, status) == UnheldReplace::NoNewFile) {
    // Neither a new log nor a second name can be made in the folder: only the rewrite in
    // its own file is left (see README for its window).
    platform.CloseOrEnd(old);
    RewriteInPlace(platform, logPath, log, surviving);
  }
}

}  // namespace

bool RewritesInItsOwnFile(const Platform& platform, const FileStatus& log) {
  // A new file would split a log that has other names from them.
  if (log.Links > 1) return true;
  // Where a file is replaced only while nobody holds it open (Windows), access is the
  // access control lists' business, which the new log takes over from the old.
  if (!platform.RenameReplacesOpenFile()) return false;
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

  if (!platform.RenameReplacesOpenFile()) return ReplaceOnceNobodyHoldsIt(platform, logPath, log, surviving, old, *status);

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
  const auto settled = platform.Now() + platform.Waits().OpenUnderWay;
  temporary.committed = true;
  platform.ForgetTemporary(temporary.name);

  // From here on the new file is the log, and every failure names it.
  flushed = copied;
  if (!CopyLateAppends(platform, old, temporary.file, copied, settled)) return;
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
