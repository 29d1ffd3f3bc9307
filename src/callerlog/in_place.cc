// SPDX-License-Identifier: MIT
#include "callerlog/in_place.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_set>
#include <vector>

#include "callerlog/caller_record.h"
#include "callerlog/log_files.h"
#include "callerlog/log_tail.h"
#include "config/new_names.h"

namespace korven {

namespace {

// The journal's head: its magic and the version of its form, then the survivors' offset
// among the calls, the calls' length and the checksum of all of it and the calls. A
// journal of the first form (left by an earlier KORVEN) has its own magic and no version,
// and is read as before.
constexpr std::string_view kJournalMagic = "KORVEN journal\n";
constexpr std::uint64_t kJournalVersion = 2;
constexpr std::string_view kFirstJournalMagic = "KORVEN rewrite in place\n";
constexpr std::size_t kWordSize = 8;

// FNV-1a: enough to tell a part of the journal that reached the disk whole from one
// that a power cut tore or cut short.
constexpr std::uint64_t kChecksumStart = 0xcbf29ce484222325u;
std::uint64_t Checksum(std::string_view bytes, std::uint64_t hash = kChecksumStart) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

void PutWord(std::string& out, std::uint64_t value) {
  for (std::size_t i = 0; i < kWordSize; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::uint64_t WordAt(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = kWordSize; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The calls of the log in pieces, in their order: the log as loaded and what lines
// appended since, without copying either into one.
using Pieces = std::vector<std::string_view>;

std::size_t SizeOf(const Pieces& pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  return size;
}

// The head of the journal's first part, which the calls the log held when the rewrite
// began follow; the survivors start at an offset among them.
std::string JournalHead(const Pieces& calls, std::uint64_t survivorsFrom) {
  std::string out(kJournalMagic);
  PutWord(out, kJournalVersion);
  PutWord(out, survivorsFrom);
  PutWord(out, SizeOf(calls));
  std::uint64_t checksum = Checksum(out);
  for (std::string_view piece : calls) checksum = Checksum(piece, checksum);
  PutWord(out, checksum);
  return out;
}

// A batch of records moved behind the survivors: its length, its checksum, its records.
std::string JournalBatch(std::string_view records) {
  std::string out;
  PutWord(out, records.size());
  PutWord(out, Checksum(records));
  out.append(records);
  return out;
}

struct Journal {
  std::string_view Calls;
  std::uint64_t SurvivorsFrom = 0;
  std::vector<std::string_view> Batches;  // the ones that reached the disk whole
};

// What the journal's bytes are.
struct ParsedJournal {
  std::optional<Journal> Whole;  // nullopt when its first part is not whole
  bool LaterForm = false;        // a version of the form this KORVEN does not know: not to be judged
};

ParsedJournal ParseJournal(std::string_view bytes) {
  // Where the words of the head begin, past the magic (and the version).
  std::size_t at = 0;
  if (bytes.starts_with(kJournalMagic)) {
    at = kJournalMagic.size() + kWordSize;
    if (bytes.size() < at) return {};
    if (WordAt(bytes, kJournalMagic.size()) != kJournalVersion) return {std::nullopt, true};
  } else if (bytes.starts_with(kFirstJournalMagic)) {
    at = kFirstJournalMagic.size();
  } else {
    return {};  // its magic never reached the disk whole
  }
  const std::size_t headerSize = at + 3 * kWordSize;
  if (bytes.size() < headerSize) return {};
  Journal journal;
  journal.SurvivorsFrom = WordAt(bytes, at);
  const std::uint64_t length = WordAt(bytes, at + kWordSize);
  const std::uint64_t checksum = WordAt(bytes, at + 2 * kWordSize);
  if (length > bytes.size() - headerSize || length % kRecordSize != 0 || journal.SurvivorsFrom > length ||
      journal.SurvivorsFrom % kRecordSize != 0) {
    return {};
  }
  journal.Calls = bytes.substr(headerSize, length);
  if (Checksum(journal.Calls, Checksum(bytes.substr(0, at + 2 * kWordSize))) != checksum) return {};
  for (std::size_t next = headerSize + length; bytes.size() - next >= 2 * kWordSize;) {
    const std::uint64_t size = WordAt(bytes, next);
    if (size > bytes.size() - next - 2 * kWordSize || size % kRecordSize != 0) break;
    std::string_view batch = bytes.substr(next + 2 * kWordSize, size);
    if (Checksum(batch) != WordAt(bytes, next + kWordSize)) break;
    journal.Batches.push_back(batch);
    next += 2 * kWordSize + size;
  }
  return {journal, false};
}

enum class Journaled { Yes, Refused, Failed };

// Makes the journal's first part durable beside the log, name and all, before the log
// is touched. A folder that takes no new file is no failure: the log is rewritten
// without a journal then.
Journaled StartJournal(Platform& platform, File& logFile, const FileStatus& log, const Pieces& calls, std::uint64_t survivorsFrom,
                       File& journal, std::string& name) {
  const std::uint32_t number = platform.ProcessNumber();
  const int error = TryNewNames([&](int tries) {
    name = JournalName(number + static_cast<std::uint32_t>(tries));
    journal = platform.CreateExclusive(name, 0600);
    return journal.IsOpen() ? 0 : errno;
  });
  if (!journal.IsOpen()) {
    if (FolderRefusesNewFile(error)) return Journaled::Refused;
    platform.ReportFailureOrEnd(Operation::Create, name, error);
    return Journaled::Failed;
  }
  // Whoever may rewrite the log may have to finish this rewrite: the journal gets the
  // log's group and permission bits where the system allows (it holds the same calls),
  // and its access control list: the next run takes a journal only from those who may
  // write the log, and this one is then written by the same ones.
  platform.KeepAccess(journal, log);
  platform.CopyAccessList(journal, logFile);
  bool written = platform.WriteOrEnd(journal, JournalHead(calls, survivorsFrom));
  for (std::string_view piece : calls) written = written && (piece.empty() || platform.WriteOrEnd(journal, piece));
  if (written && platform.FlushOrEnd(journal) && platform.FlushDirectoryOrEnd(".", platform.ShownName(name))) return Journaled::Yes;
  platform.CloseOrEnd(journal);
  platform.RemoveQuietly(name);
  return Journaled::Failed;
}

enum class Finished {
  Done,              // cut to length and flushed
  Failed,            // reported by the build's rules
  LeftToTheNextRun,  // uncut, with the journal that lets the next run finish it
  PutBack,           // every byte overwritten is as it was: the log is as if never touched
};

// Why a rewrite stopped before its cut, for the line that says so.
constexpr std::string_view kLeaseBroken = "the write lease was broken (a line opened the log)";
constexpr std::string_view kWrittenAllAlong = "lines appended to it all along";
constexpr std::string_view kSignalled = "a signal ended the run";
constexpr std::string_view kHalfRecord = "a line left a record half-written";

// Writes the log's first `length` bytes as they were before the rewrite went over them.
// Only bytes that the run looked at are written, all of them before the end that lines
// append at: no lease is needed for it.
bool PutBack(Platform& platform, File& log, const Pieces& original, std::uint64_t length) {
  std::uint64_t at = 0;
  for (std::string_view piece : original) {
    if (at >= length) break;
    piece = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - at)));
    if (!piece.empty() && !platform.WriteAtOrEnd(log, at, piece)) return false;
    at += piece.size();
  }
  return platform.FlushOrEnd(log);
}

// A write lease on the log, and since when it is held.
struct WriteLease {
  bool Held = false;
  std::chrono::steady_clock::time_point Since{};
};

// Puts the front (the survivors and what is already moved) over the log's first bytes,
// then moves the calls that lines append beyond `looked` behind it, a batch at a time,
// and cuts the log right after a look that found nothing new. Each batch is in the
// journal before it is written into the log, and in its place in the log before the
// cut takes away where it was. With `known`, records beyond `looked` that the journal
// holds already are no new calls (the finish of an earlier run's rewrite).
//
// The cut is made only where nothing can append between the last look and it: under a
// write lease that is still whole, or where the system has no leases (Windows). A lease
// broken meanwhile, a signal, or lines that append for longer than the platform's bound
// stop the rewrite between two batches: with the journal the log stays uncut for the
// next run to finish; given the log's `original` bytes (from its start, at least up to
// `looked`), they are put back instead, so that the log holds every call once.
Finished Finish(Platform& platform, File& log, WriteLease lease, File* journal, const Pieces& front, std::uint64_t looked,
                const std::unordered_set<std::string_view>* known, Pieces* original, std::string_view& why) {
  // Without a journal, flushed before anything behind it moves or is cut: a cut that
  // reached the disk before the front would leave a log without its survivors. With
  // one, the journal holds every call the log held, durable with its name, and the next
  // run finishes from it whatever part of this rewrite a power cut left: the flush after
  // the cut is the log's one.
  std::uint64_t length = 0;
  for (std::string_view piece : front) {
    if (!piece.empty() && !platform.WriteAtOrEnd(log, length, piece)) return Finished::Failed;
    length += piece.size();
  }
  if (!journal && !platform.FlushOrEnd(log)) return Finished::Failed;
  // The raw records of each look, which `original` points into.
  std::deque<std::string> seen;
  // A signal or the bound leaves the rewrite to the next run where the journal can
  // finish it; a broken lease puts the log back wherever it can (the next run may not
  // have a lease either, and the log is to hold every call once meanwhile).
  auto stop = [&](std::string_view reason) {
    why = reason;
    if (!original || (journal && reason != kLeaseBroken)) return Finished::LeftToTheNextRun;
    return PutBack(platform, log, *original, length) ? Finished::PutBack : Finished::Failed;
  };
  const auto started = platform.Now();
  std::uint32_t batches = 0;
  bool halfWaited = false;  // a line is half-way through a record, since halfSince
  std::chrono::steady_clock::time_point halfSince{};
  for (;;) {
    if (platform.EndingSignalPending()) return stop(kSignalled);
    if (batches >= platform.Waits().InPlaceBatches || platform.Now() - started >= platform.Waits().InPlace) {
      return stop(halfWaited ? kHalfRecord : kWrittenAllAlong);
    }
    std::optional<Tail> tail = RecordsBeyond(platform, log, looked);
    if (!tail) return Finished::Failed;
    if (!tail->Records.empty()) {
      halfWaited = false;
      looked += tail->Records.size();
      // Records of the old log that still stand behind the survivors, and copies a run
      // made, are known to the journal already: no new calls.
      std::string batch = WithoutEmptyRecords(tail->Records, known);
      if (original) original->push_back(seen.emplace_back(std::move(tail->Records)));
      ++batches;
      if (batch.empty()) continue;
      // The batch durable in the journal before the log's bytes behind the front change,
      // or, without one, in its new place before the cut takes its old one.
      if (journal && (!platform.WriteOrEnd(*journal, JournalBatch(batch)) || !platform.FlushOrEnd(*journal))) return Finished::Failed;
      if (!platform.WriteAtOrEnd(log, length, batch) || (!journal && !platform.FlushOrEnd(log))) return Finished::Failed;
      length += batch.size();
      continue;
    }
    if (tail->Status.Size <= looked) break;
    // A line is half-way through writing a record: it is waited for a while, and its
    // record is never cut.
    if (!halfWaited) {
      halfWaited = true;
      halfSince = platform.Now();
    }
    if (platform.Now() - halfSince < platform.Waits().QuietLimit) {
      platform.Pause(kRetryPause);
      continue;
    }
    // With a journal the log stays uncut (records twice, none lost) and the next run
    // finishes the rewrite. Without one the half record moves too, so that the rest
    // of it, appended at the end, lands behind it.
    if (journal) return stop(kHalfRecord);
    std::string half(static_cast<std::size_t>(tail->Status.Size - looked), '\0');
    std::optional<std::size_t> count = platform.ReadAtOrEnd(log, looked, half);
    if (!count) return Finished::Failed;
    half.resize(*count);
    if (!platform.WriteAtOrEnd(log, length, half) || !platform.FlushOrEnd(log)) return Finished::Failed;
    length += half.size();
    break;
  }
  // A lease that a line's open broke still holds the line back for the system's break
  // time from then, which began after the lease was granted: cut within half of it. Past
  // that the lease may be gone, and the line's record under the cut with it: no cut.
  if (lease.Held && !platform.LeaseUndisturbed(log) && platform.Now() - lease.Since >= platform.LeaseBreakTime() / 2) {
    return stop(kLeaseBroken);
  }
  if (!platform.TruncateOrEnd(log, length)) return Finished::Failed;
  // The log is whole again once cut: lines may open and append while it is flushed,
  // which can take long, instead of waiting on the lease through the flush.
  if (lease.Held) platform.ReleaseLease(log);
  // The cut and all before it on the disk before the journal goes: the journal then has
  // nothing left to give.
  if (!platform.FlushOrEnd(log)) return Finished::Failed;
  return Finished::Done;
}

// Lets go of a write lease on every way out: on the lock's descriptor of the log, which
// stays open, it would hold the lines' opens up to the end of the run.
class LeaseHeld {
 public:
  LeaseHeld(Platform& platform, File& file, bool leased) : platform_(platform), file_(file), leased_(leased) {}
  ~LeaseHeld() {
    if (leased_ && file_.IsOpen()) platform_.ReleaseLease(file_);
  }
  LeaseHeld(const LeaseHeld&) = delete;
  LeaseHeld& operator=(const LeaseHeld&) = delete;

 private:
  Platform& platform_;
  File& file_;
  bool leased_;
};

constexpr std::string_view kNoLease =
    "no write lease (a line holds the log open, or the system grants none to this user)";

}  // namespace

std::string JournalName(std::uint32_t number) { return NewFileName(number, kNameDigits, "JNL"); }

bool IsJournalName(std::string_view name) { return IsNewFileName(name, kNameDigits, "JNL"); }

void RewriteInPlace(Platform& platform, const std::string& path, const CallerLog& log, std::string_view surviving) {
  LetGoOfLogFile(platform, log);  // a mapping of the log would keep the write lease from being granted
  File own;
  if (!log.Locked) {
    own = platform.OpenForUpdateOrEnd(path);
    if (!own.IsOpen()) return;
  }
  File& file = log.Locked ? *log.Locked : own;
  bool leased = TakeWriteLease(platform, file);
  const WriteLease leasedAt{leased, platform.Now()};
  LeaseHeld lease(platform, file, leased);
  // The log's descriptor of the lock stays open to the end of the run; its lease goes.
  auto letGo = [&] {
    if (leased) platform.ReleaseLease(file);
    return &file == &own ? platform.CloseOrEnd(file) : true;
  };
  // Without a lease nothing keeps a line from appending between the last look and the
  // cut: not a byte of the log is written, and the next run prunes it.
  if (!leased && platform.CutNeedsLease()) {
    const std::string name = file.Name();
    if (!letGo()) return;
    platform.ExplainOnErrorOutput(Operation::Lease, name,
                                  std::string("the log is left as it is, with every call, and pruned by a later run: ") +
                                      std::string(kNoLease));
    return;
  }
  SignalsHeld held(platform);

  std::optional<Tail> tail = RecordsBeyond(platform, file, log.FileLength);
  if (!tail || (log.Source && !tail->Status.SameFileAs(*log.Source)) || tail->Status.Size < log.FileLength) return;
  // Everything the log holds up to the last whole record: the loaded calls, and the
  // calls lines appended since, which all survive.
  const std::string appended = WithoutEmptyRecords(tail->Records);
  const Pieces calls{log.View(), appended};
  const std::uint64_t survivorsFrom = log.View().size() - surviving.size();
  // The log's bytes as they are, to be put back should the rewrite stop before its cut.
  std::string raw;
  if (log.HadEmptyRecords) {
    raw.resize(static_cast<std::size_t>(log.FileLength));
    std::optional<std::size_t> count = platform.ReadAtOrEnd(file, 0, raw);
    if (!count) return;
    if (*count != raw.size()) return;  // shortened meanwhile: left alone
  }
  Pieces original{log.HadEmptyRecords ? std::string_view(raw) : log.View(), tail->Records};

  File journal;
  std::string journalName;
  if (StartJournal(platform, file, tail->Status, calls, survivorsFrom, journal, journalName) == Journaled::Failed) return;
  std::string_view why;
  Finished finished = Finish(platform, file, leasedAt, journal.IsOpen() ? &journal : nullptr, Pieces{surviving, appended},
                             log.FileLength + tail->Records.size(), nullptr, &original, why);
  if (finished == Finished::Failed) return;
  const std::string name = file.Name();
  letGo();
  if (finished == Finished::LeftToTheNextRun) {
    platform.ExplainOnErrorOutput(Operation::Lease, name,
                                  "the rewrite in place is left uncut, with every call, for the next run to finish from " +
                                      platform.ShownName(journalName) + ": " + std::string(why));
  } else if (finished == Finished::PutBack) {
    platform.ExplainOnErrorOutput(Operation::Lease, name,
                                  "the log is put back as it was, with every call, and pruned by a later run: " +
                                      std::string(why));
  }
  if (!journal.IsOpen()) return;
  platform.CloseOrEnd(journal);
  // Once the cut log is on the disk the journal has nothing more to give. A power cut
  // that undoes its removal leaves the next run only work done already.
  if (finished != Finished::LeftToTheNextRun) platform.DeleteOwnOrEnd(journalName);
}

namespace {

// Every call the log holds and every call the journal gives it, each once, in their
// order: first the calls of the log the rewrite began on (those it meant to drop only
// where the log still holds them: dropping is the prune's business, which follows),
// then the batches it moved, then the calls the log holds that the journal does not
// know (lines appended them since). Records of zeros are no calls.
struct Merged {
  std::string Front;
  std::string Unknown;  // the calls of the log that the journal does not hold
  std::string Missing;  // the calls of the journal that the log does not hold
  std::unordered_set<std::string_view> Known;  // every record of the journal
};

Merged Merge(const Journal& journal, std::string_view records) {
  Merged merged;
  const std::unordered_set<std::string_view> inLog = RecordSet(records);
  std::unordered_set<std::string_view> taken;
  auto take = [&](std::string_view record) {
    if (IsEmptyRecord(record) || !taken.insert(record).second) return;
    merged.Front.append(record);
    if (!inLog.contains(record)) merged.Missing.append(record);
  };
  for (std::size_t at = 0; at < journal.Calls.size(); at += kRecordSize) {
    std::string_view record = journal.Calls.substr(at, kRecordSize);
    merged.Known.insert(record);
    if (at >= journal.SurvivorsFrom || inLog.contains(record)) take(record);
  }
  for (std::string_view batch : journal.Batches) {
    for (std::size_t at = 0; at < batch.size(); at += kRecordSize) {
      merged.Known.insert(batch.substr(at, kRecordSize));
      take(batch.substr(at, kRecordSize));
    }
  }
  for (std::size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) {
    std::string_view record = records.substr(at, kRecordSize);
    if (!IsEmptyRecord(record) && !merged.Known.contains(record) && !taken.contains(record)) {
      merged.Unknown.append(record);
      take(record);
    }
  }
  return merged;
}

}  // namespace

std::vector<std::string_view> JournalRecords(std::string_view bytes) {
  const ParsedJournal parsed = ParseJournal(bytes);
  if (!parsed.Whole) return {};
  std::vector<std::string_view> pieces{parsed.Whole->Calls};
  pieces.insert(pieces.end(), parsed.Whole->Batches.begin(), parsed.Whole->Batches.end());
  return pieces;
}

JournalFinish FinishRewriteInPlaceOrEnd(Platform& platform, std::string_view logName, const FileStatus& logStatus, File& journalFile,
                                   File* locked) {
  std::optional<std::string> bytes = ReadWhole(platform, journalFile);
  if (!bytes) return JournalFinish::Unreadable;
  const ParsedJournal parsed = ParseJournal(*bytes);
  // A form a later KORVEN writes: nothing is known of what the log lost, so neither is
  // touched.
  if (parsed.LaterForm) {
    platform.CloseOrEnd(journalFile);
    return JournalFinish::UnknownForm;
  }
  const std::optional<Journal>& journal = parsed.Whole;
  // Not whole on the disk: the run that made it never touched the log.
  if (!journal) {
    platform.CloseOrEnd(journalFile);
    return JournalFinish::NeverUsed;
  }
  File own;
  if (!locked) {
    own = platform.OpenLookedAt(logName, logStatus, Platform::LookedAtUse::Update);
    if (!own.IsOpen()) {
      platform.ReportFailureOrEnd(Operation::Open, platform.ShownName(logName), errno);
      return JournalFinish::Failed;
    }
  }
  File& log = locked ? *locked : own;
  std::optional<Tail> tail = RecordsBeyond(platform, log, 0);
  if (!tail) return JournalFinish::Failed;
  Merged merged = Merge(*journal, tail->Records);
  // Calls of the journal that the log lacks (a log torn where the rewrite left it) go to
  // its end first, as the lines append: the front then never reaches past what the log
  // holds, where a line may be appending. (Before the lease: the run's own open of the
  // log would wait for it.)
  if (!merged.Missing.empty()) {
    File appending = platform.OpenLookedAt(logName, logStatus, Platform::LookedAtUse::Append);
    if (!appending.IsOpen()) {
      platform.ReportFailureOrEnd(Operation::Open, platform.ShownName(logName), errno);
      return JournalFinish::Failed;
    }
    if (!platform.WriteOrEnd(appending, merged.Missing) || !platform.FlushOrEnd(appending) || !platform.CloseOrEnd(appending)) {
      return JournalFinish::Failed;
    }
  }
  bool leased = TakeWriteLease(platform, log);
  const WriteLease leasedAt{leased, platform.Now()};
  LeaseHeld lease(platform, log, leased);
  // The log is half rewritten: a run that went on would load it so and prune it anew.
  auto endLeftToTheNextRun = [&](std::string_view why) {
    platform.EndWithError(error_number::kAccessDenied, Operation::Lease, log.Name(),
                          "the rewrite in place that " + journalFile.Name() +
                              " holds is left for the next run to finish: " + std::string(why));
  };
  if (!leased && platform.CutNeedsLease()) endLeftToTheNextRun(kNoLease);
  SignalsHeld held(platform);
  // Read again under the lease: what lines appended meanwhile is in it too.
  tail = RecordsBeyond(platform, log, 0);
  if (!tail) return JournalFinish::Failed;
  merged = Merge(*journal, tail->Records);
  // The calls that only the log holds are in the journal before the front goes over
  // them: a run that fails after this finds them there.
  if (!merged.Unknown.empty() &&
      (!platform.WriteOrEnd(journalFile, JournalBatch(merged.Unknown)) || !platform.FlushOrEnd(journalFile))) {
    return JournalFinish::Failed;
  }
  std::unordered_set<std::string_view> known = merged.Known;
  for (std::size_t at = 0; at < merged.Front.size(); at += kRecordSize) known.insert(std::string_view(merged.Front).substr(at, kRecordSize));
  std::string_view why;
  Finished finished =
      Finish(platform, log, leasedAt, &journalFile, Pieces{merged.Front}, tail->Records.size(), &known, nullptr, why);
  if (finished == Finished::Failed) return JournalFinish::Failed;
  if (finished == Finished::LeftToTheNextRun) endLeftToTheNextRun(why);
  if (leased) platform.ReleaseLease(log);
  if (&log == &own) platform.CloseOrEnd(log);
  platform.CloseOrEnd(journalFile);
  return JournalFinish::Done;
}

}  // namespace korven
