// SPDX-License-Identifier: MIT
#include "callerlog/in_place.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "callerlog/caller_record.h"
#include "callerlog/log_files.h"
#include "callerlog/log_tail.h"

namespace korven {

namespace {

constexpr int kJournalNameTries = 100;
constexpr std::string_view kJournalMagic = "KORVEN rewrite in place\n";
constexpr std::size_t kWordSize = 8;
// The magic, then the survivors' offset among the calls, the calls' length and the
// checksum of all of it and the calls.
constexpr std::size_t kJournalHeaderSize = kJournalMagic.size() + 3 * kWordSize;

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

// nullopt when the first part is not whole: the rewrite never touched the log then.
std::optional<Journal> ParseJournal(std::string_view bytes) {
  if (bytes.size() < kJournalHeaderSize || bytes.substr(0, kJournalMagic.size()) != kJournalMagic) return std::nullopt;
  const std::size_t at = kJournalMagic.size();
  Journal journal;
  journal.SurvivorsFrom = WordAt(bytes, at);
  const std::uint64_t length = WordAt(bytes, at + kWordSize);
  const std::uint64_t checksum = WordAt(bytes, at + 2 * kWordSize);
  if (length > bytes.size() - kJournalHeaderSize || length % kRecordSize != 0 || journal.SurvivorsFrom > length ||
      journal.SurvivorsFrom % kRecordSize != 0) {
    return std::nullopt;
  }
  journal.Calls = bytes.substr(kJournalHeaderSize, length);
  if (Checksum(journal.Calls, Checksum(bytes.substr(0, at + 2 * kWordSize))) != checksum) return std::nullopt;
  for (std::size_t next = kJournalHeaderSize + length; bytes.size() - next >= 2 * kWordSize;) {
    const std::uint64_t size = WordAt(bytes, next);
    if (size > bytes.size() - next - 2 * kWordSize || size % kRecordSize != 0) break;
    std::string_view batch = bytes.substr(next + 2 * kWordSize, size);
    if (Checksum(batch) != WordAt(bytes, next + kWordSize)) break;
    journal.Batches.push_back(batch);
    next += 2 * kWordSize + size;
  }
  return journal;
}

bool FolderRefusesFile(int error) { return error == EACCES || error == EPERM || error == EROFS; }

enum class Journaled { Yes, Refused, Failed };

// Makes the journal's first part durable beside the log, name and all, before the log
// is touched. A folder that takes no new file is no failure: the log is rewritten
// without a journal then.
Journaled StartJournal(Platform& platform, File& logFile, const FileStatus& log, const Pieces& calls, std::uint64_t survivorsFrom,
                       File& journal, std::string& name) {
  const std::uint32_t number = platform.ProcessNumber();
  int error = EEXIST;
  for (int attempt = 0; attempt < kJournalNameTries && error == EEXIST; ++attempt) {
    name = JournalName(number + static_cast<std::uint32_t>(attempt));
    journal = platform.CreateExclusive(name, 0600);
    if (journal.IsOpen()) break;
    error = errno;
  }
  if (!journal.IsOpen()) {
    if (FolderRefusesFile(error)) return Journaled::Refused;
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

// The calls among records that the journal does not know yet: records of the old log
// that still stand behind the survivors, and copies a run made, are known.
std::string UnknownCalls(std::string_view records, const std::unordered_set<std::string_view>& known) {
  std::string calls;
  for (std::size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) {
    std::string_view record = records.substr(at, kRecordSize);
    if (record.find_first_not_of('\0') != std::string_view::npos && !known.contains(record)) calls.append(record);
  }
  return calls;
}

enum class Finished { Done, Failed, LeftToTheNextRun };

// Puts the front (the survivors and what is already moved) over the log's first bytes,
// then moves the calls that lines append beyond `looked` behind it, a batch at a time,
// and cuts the log right after a look that found nothing new. Each batch is in the
// journal before it is written into the log, and in its place in the log before the
// cut takes away where it was. With `known`, records beyond `looked` that the journal
// holds already are no new calls (the finish of an earlier run's rewrite).
Finished Finish(Platform& platform, File& log, bool leased, File* journal, const Pieces& front, std::uint64_t looked,
                const std::unordered_set<std::string_view>* known) {
  // Flushed before anything behind it moves or is cut: a cut that reached the disk
  // before the front would leave a log without its survivors.
  std::uint64_t length = 0;
  for (std::string_view piece : front) {
    if (!piece.empty() && !platform.WriteAtOrEnd(log, length, piece)) return Finished::Failed;
    length += piece.size();
  }
  if (!platform.FlushOrEnd(log)) return Finished::Failed;
  std::optional<std::chrono::steady_clock::time_point> halfSince;
  for (;;) {
    std::optional<Tail> tail = RecordsBeyond(platform, log, looked);
    if (!tail) return Finished::Failed;
    if (!tail->Records.empty()) {
      halfSince.reset();
      looked += tail->Records.size();
      std::string batch = known ? UnknownCalls(tail->Records, *known) : WithoutEmptyRecords(tail->Records);
      if (batch.empty()) continue;
      if (journal && (!platform.WriteOrEnd(*journal, JournalBatch(batch)) || !platform.FlushOrEnd(*journal))) return Finished::Failed;
      if (!platform.WriteAtOrEnd(log, length, batch) || !platform.FlushOrEnd(log)) return Finished::Failed;
      length += batch.size();
      continue;
    }
    if (tail->Status.Size <= looked) break;
    // A line is half-way through writing a record: it is waited for a while, and its
    // record is never cut.
    if (!halfSince) halfSince = platform.Now();
    if (platform.Now() - *halfSince < platform.Waits().QuietLimit) {
      platform.Pause(kRetryPause);
      continue;
    }
    // With a journal the log stays uncut (records twice, none lost) and the next run
    // finishes the rewrite. Without one the half record moves too, so that the rest
    // of it, appended at the end, lands behind it.
    if (journal) return Finished::LeftToTheNextRun;
    std::string half(static_cast<std::size_t>(tail->Status.Size - looked), '\0');
    std::optional<std::size_t> count = platform.ReadAtOrEnd(log, looked, half);
    if (!count) return Finished::Failed;
    half.resize(*count);
    if (!platform.WriteAtOrEnd(log, length, half) || !platform.FlushOrEnd(log)) return Finished::Failed;
    length += half.size();
    break;
  }
  if (!platform.TruncateOrEnd(log, length)) return Finished::Failed;
  // The log is whole again once cut: lines may open and append while it is flushed,
  // which can take long, instead of waiting on the lease through the flush.
  if (leased) platform.ReleaseLease(log);
  if (!platform.FlushOrEnd(log)) return Finished::Failed;
  return Finished::Done;
}

}  // namespace

std::string JournalName(std::uint32_t number) {
  std::string name = TemporaryName(number);
  return name.replace(name.size() - 3, 3, "JNL");
}

bool IsJournalName(std::string_view name) {
  return name.size() == 12 && name.substr(0, 3) == "KRV" && name.substr(8) == ".JNL" &&
         name.substr(3, 5).find_first_not_of("0123456789") == std::string_view::npos;
}

void RewriteInPlace(Platform& platform, const std::string& path, const CallerLog& log, std::string_view surviving) {
  LetGoOfLogFile(platform, log);  // a mapping of the log would keep the write lease from being granted
  File file = platform.OpenForUpdateOrEnd(path);
  if (!file.IsOpen()) return;
  bool leased = TakeWriteLease(platform, file);
  SignalsHeld held(platform);

  std::optional<Tail> tail = RecordsBeyond(platform, file, log.FileLength);
  if (!tail || (log.Source && !tail->Status.SameFileAs(*log.Source)) || tail->Status.Size < log.FileLength) return;
  // Everything the log holds up to the last whole record: the loaded calls, and the
  // calls lines appended since, which all survive.
  const std::string appended = WithoutEmptyRecords(tail->Records);
  const Pieces calls{log.View(), appended};
  const std::uint64_t survivorsFrom = log.View().size() - surviving.size();

  File journal;
  std::string journalName;
  if (StartJournal(platform, file, tail->Status, calls, survivorsFrom, journal, journalName) == Journaled::Failed) return;
  Finished finished = Finish(platform, file, leased, journal.IsOpen() ? &journal : nullptr,
                             Pieces{surviving, appended}, log.FileLength + tail->Records.size(), nullptr);
  if (finished == Finished::Failed) return;
  platform.CloseOrEnd(file);
  if (!journal.IsOpen()) return;
  platform.CloseOrEnd(journal);
  // Once the cut log is on the disk the journal has nothing more to give. A power cut
  // that undoes its removal leaves the next run only work done already.
  if (finished == Finished::Done) platform.DeleteOwnOrEnd(journalName);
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
  std::unordered_set<std::string_view> inLog;
  for (std::size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) inLog.insert(records.substr(at, kRecordSize));
  auto isCall = [](std::string_view record) { return record.find_first_not_of('\0') != std::string_view::npos; };
  std::unordered_set<std::string_view> taken;
  auto take = [&](std::string_view record) {
    if (!isCall(record) || !taken.insert(record).second) return;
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
    if (isCall(record) && !merged.Known.contains(record) && !taken.contains(record)) {
      merged.Unknown.append(record);
      take(record);
    }
  }
  return merged;
}

}  // namespace

JournalFinish FinishRewriteInPlace(Platform& platform, std::string_view logName, const FileStatus& logStatus, File& journalFile) {
  std::optional<std::string> bytes = ReadWhole(platform, journalFile);
  if (!bytes) return JournalFinish::Unreadable;
  std::optional<Journal> journal = ParseJournal(*bytes);
  // Not whole on the disk: the run that made it never touched the log.
  if (!journal) {
    platform.CloseOrEnd(journalFile);
    return JournalFinish::NeverUsed;
  }
  File log = platform.OpenLookedAt(logName, logStatus, Platform::LookedAtUse::Update);
  if (!log.IsOpen()) {
    platform.ReportFailureOrEnd(Operation::Open, platform.ShownName(logName), errno);
    return JournalFinish::Failed;
  }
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
  Finished finished = Finish(platform, log, leased, &journalFile, Pieces{merged.Front}, tail->Records.size(), &known);
  if (finished == Finished::Failed) return JournalFinish::Failed;
  platform.CloseOrEnd(log);
  platform.CloseOrEnd(journalFile);
  return finished == Finished::Done ? JournalFinish::Done : JournalFinish::LeftToTheNextRun;
}

}  // namespace korven
