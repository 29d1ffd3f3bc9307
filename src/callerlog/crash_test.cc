// SPDX-License-Identifier: MIT
// Power cuts at every step of a run. The run is watched operation by operation: before
// each one the folder is looked at, every flush of a file and of the folder is noted,
// and so is each fsync of a line that appends a call meanwhile. From that, for each
// point a cut may come at, the states a file system may leave are built: each file as
// it was at its last flush or as it is now, or torn between the two at 512-byte and
// 4 KiB boundaries (one file at a time, the others either way); the folder's names as
// at its last flush, now, or at any step between. The next run goes on each state and
// must leave every call that was on the disk in the log once, whole and in order, and
// nothing of the cut run's beside it.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "callerlog/caller_record.h"
#include "callerlog/in_place.h"
#include "callerlog/log_files.h"
#include "log_sharing_support.h"
#include "test_support.h"

namespace korven {
namespace {

using testing::kLogFile;
using testing::kToday;
using testing::RunIn;
using testing::RunOptions;
using testing::TempDir;

using Names = std::map<std::string, std::uint64_t>;  // name in the folder -> file number

struct Look {
  Names Folder;
  std::map<std::uint64_t, std::string> Contents;
};

#ifndef _WIN32
// A file the run has open for reading (the log under either of its names), read through
// the run's own descriptor: an open of its own would break the write lease the run may
// hold on it (and wait for the system to end it). The run is this process; a stat of
// /proc/self/fd opens nothing.
std::optional<std::string> ReadThroughOpenDescriptor(ino_t inode) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    struct stat info{};
    if (::stat(entry.path().c_str(), &info) != 0 || info.st_ino != inode || !S_ISREG(info.st_mode)) continue;
    const int descriptor = std::stoi(entry.path().filename().string());
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    if (::pread(descriptor, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) return bytes;
  }
  return std::nullopt;
}
#endif

Look LookAt(const TempDir& dir) {
  Look look;
  for (const std::string& name : dir.Names()) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.Path(name), error))) continue;
    const std::uint64_t file = testing::FileNumber(dir.Path(name));
    look.Folder[name] = file;
#ifdef _WIN32
    look.Contents[file] = dir.Read(name);
#else
    std::optional<std::string> held = ReadThroughOpenDescriptor(static_cast<ino_t>(file));
    look.Contents[file] = held ? *held : dir.Read(name);
#endif
  }
  return look;
}

// A line's call, appended as the board's C runtime appends it and flushed to the disk.
void AppendDurably(const std::string& path, const std::string& record) {
#ifdef _WIN32
  int descriptor = ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::_write(descriptor, record.data(), static_cast<unsigned>(record.size())), static_cast<int>(record.size()));
  ASSERT_EQ(::_commit(descriptor), 0);
  ::_close(descriptor);
#else
  std::ofstream line(path, std::ios::binary | std::ios::app);
  line << record;
  line.close();
  int descriptor = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::fsync(descriptor), 0);
  ::close(descriptor);
#endif
}

// What a power cut at one point may find: the folder's names, and for each file what
// reached the disk for certain and what the run had written by then.
struct CutPoint {
  std::vector<Names> Folders;                    // from the last flush of the folder to now
  std::map<std::uint64_t, std::string> Durable;  // each file at its last flush
  std::map<std::uint64_t, std::string> Now;      // each file as it is (or was, before its last name went)
  std::set<std::uint32_t> DurableCalls;          // the lines' calls flushed by then
};

class PowerCutRecorder {
 public:
  explicit PowerCutRecorder(const TempDir& dir) : dir_(dir) {
    Look start = Seen();
    durable_ = start.Contents;
    now_ = start.Contents;
    sinceFolderFlush_ = {start.Folder};
  }

  // Before each operation of the run, and once after it: the run's writes so far.
  void Watch(Operation operation, std::string_view name) {
    Look look = Seen();
    for (auto& [file, bytes] : look.Contents) now_[file] = bytes;
    if (look.Folder != sinceFolderFlush_.back()) sinceFolderFlush_.push_back(look.Folder);
    Record();
    if (operation != Operation::Flush) return;
    if (name == "." || name.empty()) {
      sinceFolderFlush_ = {look.Folder};
    } else if (auto found = look.Folder.find(std::string(name)); found != look.Folder.end()) {
      durable_[found->second] = look.Contents[found->second];
    }
  }

  // A line appended a call and flushed its log.
  void LineFlushed(std::string_view log, std::uint32_t serial) {
    Look look = Seen();
    for (auto& [file, bytes] : look.Contents) now_[file] = bytes;
    if (auto found = look.Folder.find(std::string(log)); found != look.Folder.end()) durable_[found->second] = now_[found->second];
    durableCalls_.insert(serial);
  }

  void Record() { points_.push_back(CutPoint{sinceFolderFlush_, durable_, now_, durableCalls_}); }

  const std::vector<CutPoint>& Points() const { return points_; }

 private:
  // The folder as it is, each file under a number of its own for as long as it has a
  // name: a file that the run makes after the last name of another went may get that
  // one's number from the file system (the run removes several files of its own).
  Look Seen() {
    Look raw = LookAt(dir_);
    Look look;
    std::map<std::uint64_t, std::uint64_t> present;
    for (const auto& [name, number] : raw.Folder) {
      if (!present.contains(number)) {
        auto known = ids_.find(number);
        if (known == ids_.end() || !named_.contains(known->second)) known = ids_.insert_or_assign(number, nextId_++).first;
        present[number] = known->second;
      }
      look.Folder[name] = present[number];
      look.Contents[present[number]] = raw.Contents[number];
    }
    named_.clear();
    for (const auto& [number, id] : present) named_.insert(id);
    return look;
  }

  const TempDir& dir_;
  std::map<std::uint64_t, std::uint64_t> ids_;  // the file system's number -> the file's own
  std::set<std::uint64_t> named_;               // the files that had a name at the last look
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::string> durable_;
  std::map<std::uint64_t, std::string> now_;
  std::vector<Names> sinceFolderFlush_;
  std::set<std::uint32_t> durableCalls_;
  std::vector<CutPoint> points_;
};

// The ways a file may be found after the cut: as flushed, as written, and torn between
// them at the first and at the last block where they differ (the rest either way).
std::vector<std::string> Versions(const std::string& flushed, const std::string& written) {
  std::vector<std::string> versions{flushed};
  if (written == flushed) return versions;
  versions.push_back(written);
  for (std::size_t block : {std::size_t{512}, std::size_t{4096}}) {
    const std::size_t longer = std::max(flushed.size(), written.size());
    std::vector<std::size_t> differing;
    for (std::size_t at = 0; at < longer; at += block) {
      if (flushed.substr(std::min(at, flushed.size()), block) != written.substr(std::min(at, written.size()), block)) {
        differing.push_back(at);
      }
    }
    for (std::size_t at : {differing.front(), differing.back()}) {
      for (bool mostlyWritten : {true, false}) {
        std::string torn = mostlyWritten ? written : flushed;
        const std::string& other = mostlyWritten ? flushed : written;
        std::string piece = other.substr(std::min(at, other.size()), block);
        piece.resize(std::min(block, torn.size() > at ? torn.size() - at : 0), '\0');
        if (at < torn.size()) torn.replace(at, piece.size(), piece);
        versions.push_back(torn);
      }
    }
  }
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

struct DiskState {
  Names Folder;
  std::map<std::uint64_t, std::string> Contents;
  bool operator<(const DiskState& other) const {
    return std::tie(Folder, Contents) < std::tie(other.Folder, other.Contents);
  }
};

// The states of one cut point: every file flushed, every file written, and each
// version of one file with the others either way; under each folder the cut may leave.
std::set<DiskState> StatesAt(const CutPoint& point) {
  std::set<DiskState> states;
  for (const Names& folder : point.Folders) {
    std::set<std::uint64_t> files;
    for (const auto& [name, file] : folder) files.insert(file);
    auto flushed = [&](std::uint64_t file) {
      auto found = point.Durable.find(file);
      return found == point.Durable.end() ? std::string() : found->second;
    };
    auto written = [&](std::uint64_t file) { return point.Now.at(file); };
    for (bool othersWritten : {false, true}) {
      DiskState base{folder, {}};
      for (std::uint64_t file : files) base.Contents[file] = othersWritten ? written(file) : flushed(file);
      states.insert(base);
      for (std::uint64_t file : files) {
        for (const std::string& version : Versions(flushed(file), written(file))) {
          DiskState state = base;
          state.Contents[file] = version;
          states.insert(state);
        }
      }
    }
  }
  return states;
}

void Materialize(const DiskState& state, const TempDir& dir) {
  std::map<std::uint64_t, std::string> firstName;
  for (const auto& [name, file] : state.Folder) {
    if (auto found = firstName.find(file); found != firstName.end()) {
      std::filesystem::create_hard_link(dir.Path(found->second), dir.Path(name));
    } else {
      dir.Write(name, state.Contents.at(file));
      firstName[file] = name;
    }
  }
}

struct Scenario {
  const char* Name;
  BuildProfile Profile;
  bool SecondName;  // a second name of each log: rewritten in its own file (on Windows left as it is)
  bool NodeLogs;    // two lines' logs (CALLER callers*), a line appending to each
  // Under a write lease, which the lines' opens of this process would break (and wait
  // for): no line calls during the run then.
  bool Leased = false;
};

TEST(PowerCutTest, EveryStateACutCanLeaveKeepsEveryCallOnTheDisk) {
  const Scenario scenarios[] = {
      {"new log and rename, korven", CheckedBuild(), false, false},
      {"new log and rename, korven-dos", DosBuild(), false, false},
      {"in place, korven", CheckedBuild(), true, false},
      {"in place, korven-dos", DosBuild(), true, false},
      {"two lines' logs, new logs and renames, korven", CheckedBuild(), false, true},
      {"two lines' logs, new logs and renames, korven-dos", DosBuild(), false, true},
      {"two lines' logs, in place, korven", CheckedBuild(), true, true},
      {"two lines' logs, in place, korven-dos", DosBuild(), true, true},
      {"in place under a lease, korven", CheckedBuild(), true, false, true},
      {"in place under a lease, korven-dos", DosBuild(), true, false, true},
  };
  for (const Scenario& scenario : scenarios) {
    // Each log with calls of its own; each line's calls from a serial of its own.
    const std::vector<std::string> names =
        scenario.NodeLogs ? std::vector<std::string>{"callers01.bbs", "callers02.bbs"} : std::vector<std::string>{std::string(kLogFile)};
    const std::string config = scenario.NodeLogs ? "BOXNAME Test Box\r\nCALLER callers*\r\nAUSLAST AUSLAST.BBS\r\n"
                                                   "LASTCALL LASTCALL.BBS\r\nTASK 2\r\n"
                                                 : testing::StandardConfig();
    std::vector<std::string> logs;
    std::vector<std::vector<std::uint32_t>> survivors;
    for (std::size_t i = 0; i < names.size(); ++i) {
      logs.push_back(testing::BoardLog(100, 30, kToday, 1000 * static_cast<std::uint32_t>(i)));
      // The calls a prune keeps, more than half of the log: the rewrite in place writes
      // them over records it keeps too.
      TempDir alone;
      alone.Write("KORVEN.CFG", testing::StandardConfig());
      alone.Write(kLogFile, logs[i]);
      ASSERT_EQ(RunIn(alone).ExitCode, 0);
      survivors.push_back(testing::SerialsOf(alone.Read(kLogFile)));
      ASSERT_GT(survivors[i].size(), 50u);
    }
    TempDir dir;
    if (scenario.Leased && !testing::LeasesWorkIn(dir)) {
      std::printf("[ %s ] skipped: no leases on this file system\n", scenario.Name);
      continue;
    }
    dir.Write("KORVEN.CFG", config);
    for (std::size_t i = 0; i < names.size(); ++i) {
      dir.Write(names[i], logs[i]);
      if (scenario.SecondName) std::filesystem::create_hard_link(dir.Path(names[i]), dir.Path("SECOND" + std::to_string(i) + ".BBS"));
    }
    PowerCutRecorder recorder(dir);
    RunOptions options;
    options.Profile = scenario.Profile;
    options.Watch = [&](Operation operation, std::string_view name) { recorder.Watch(operation, name); };
    // A line of each log logs calls off during the run, each appended and flushed on its own.
    auto firstLineSerial = [](std::size_t i) { return 9000 + 500 * static_cast<std::uint32_t>(i); };
    std::vector<std::uint32_t> serial;
    for (std::size_t i = 0; i < names.size(); ++i) serial.push_back(firstLineSerial(i));
    auto lineCall = [&] {
      for (std::size_t i = 0; i < names.size(); ++i) {
        AppendDurably(dir.Path(names[i]), testing::SerialRecord(serial[i], kToday));
        recorder.LineFlushed(names[i], serial[i]++);
      }
    };
    options.Prepare = [&](FaultInjector& faults) {
      if (scenario.Leased) return;
      for (std::uint64_t write : {3u, 5u, 7u}) faults.AtOperation(Operation::Write, write, lineCall);
      for (std::uint64_t flush : {2u, 4u, 6u}) faults.AtOperation(Operation::Flush, flush, lineCall);
      if (scenario.SecondName) {
        // The line is this process: a write lease of its own would hold its open up
        // until the system broke the lease. Without one, a call that comes between the
        // last look and the cut is the one the rewrite in place can lose (see README),
        // with or without a power cut: the line calls elsewhere.
        for (std::uint64_t lease = 1; lease <= 4 * names.size(); ++lease) faults.InjectFailure(Operation::Lease, lease, ENOLCK);
      } else {
        faults.AtOperation(Operation::Truncate, 1, lineCall);
        // Just before the new log takes the log's place: the call reaches the old log
        // after the last look.
        faults.AtOperation(Operation::Rename, 3, lineCall);
      }
    };
    ASSERT_EQ(RunIn(dir, options).ExitCode, 0) << scenario.Name;
    recorder.Watch(Operation::Status, "");

    std::set<DiskState> states;
    std::vector<std::pair<DiskState, std::set<std::uint32_t>>> cases;
    for (const CutPoint& point : recorder.Points()) {
      for (const DiskState& state : StatesAt(point)) {
        if (states.insert(state).second) cases.emplace_back(state, point.DurableCalls);
      }
    }
    std::size_t checked = 0;
    for (const auto& [state, calls] : cases) {
      TempDir next;
      Materialize(state, next);
      // A log that never reached the disk with its name is not the run's to lose.
      if (!std::all_of(names.begin(), names.end(), [&](const std::string& name) { return next.Exists(name); })) continue;
      RunOptions after;
      after.Profile = scenario.Profile;
      testing::RunResult result = RunIn(next, after);
      const std::string where = std::string(scenario.Name) + ", state " + std::to_string(checked);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string final = next.Read(names[i]);
        ASSERT_EQ(final.size() % kRecordSize, 0u) << where;
        const std::vector<std::uint32_t> initial = testing::SerialsOf(logs[i]);
        const std::vector<std::uint32_t> serials = testing::SerialsOf(final);
        const std::uint32_t lineFrom = firstLineSerial(i);
        auto isLines = [&](std::uint32_t s) { return s >= lineFrom && s < serial[i]; };
        std::set<std::uint32_t> seen;
        for (std::uint32_t s : serials) {
          EXPECT_TRUE(seen.insert(s).second) << where << ", " << names[i] << ": call " << s << " twice";
          const bool known = std::find(initial.begin(), initial.end(), s) != initial.end() || isLines(s);
          EXPECT_TRUE(known) << where << ", " << names[i] << ": a torn, unknown or other log's record (" << s << ")";
        }
        for (std::uint32_t s : survivors[i]) EXPECT_TRUE(seen.contains(s)) << where << ", " << names[i] << ": the call " << s << " was lost";
        for (std::uint32_t s : calls) {
          if (isLines(s)) {
            EXPECT_TRUE(seen.contains(s)) << where << ", " << names[i] << ": the line's call " << s << " was lost";
          }
        }
        // The board's calls in their order. (A line's call that reached the old log just
        // before the rename comes after one that reached the new log, as any two lines'.)
        std::vector<std::uint32_t> board;
        std::copy_if(serials.begin(), serials.end(), std::back_inserter(board), [](std::uint32_t s) { return s < 9000; });
        EXPECT_TRUE(std::is_sorted(board.begin(), board.end())) << where << ", " << names[i] << ": calls out of order";
      }
      for (const std::string& name : next.Names()) {
        EXPECT_FALSE(IsJournalName(name) || IsKeeperName(name) || IsTemporaryName(name)) << where << ": " << name << " left";
      }
      ++checked;
      // The first state that fails is shown, file by file, and the search ends there.
      if (::testing::Test::HasFailure()) {
        for (const auto& [name, file] : state.Folder) {
          const std::string& bytes = state.Contents.at(file);
          std::printf("  %s (file %llu): %zu bytes; the lines' calls in it:", name.c_str(),
                      static_cast<unsigned long long>(file), bytes.size());
          if (bytes.size() % kRecordSize == 0) {
            for (std::uint32_t s : testing::SerialsOf(bytes)) {
              if (s >= 9000) std::printf(" %u", s);
            }
          }
          std::printf("\n");
        }
        return;
      }
    }
    std::printf("[ %s ] %zu cut points, %zu states a cut can leave, each run on\n", scenario.Name,
                recorder.Points().size(), checked);
  }
}

// Each flush of a run stands for a guarantee, and no flush for none: the screens' new
// files before their renames (old screen or new), the new log before its rename and the
// folder with its name and the old log's second name (every call kept, the rename needs
// none of its own); in place, the journal and its name before the log is touched, and
// the log once, after the cut, before the journal goes.
TEST(PowerCutTest, EachFlushOfARunIsOneAGuaranteeNeeds) {
  auto kind = [](std::string_view name) -> std::string {
    if (name == ".") return "folder";
    if (name == kLogFile) return "log";
    const std::string shown(name);
    if (IsJournalName(shown)) return "journal";
    if (shown.size() > 4 && shown.substr(shown.size() - 4) == ".NEW") return "new log";
    if (IsTemporaryName(shown)) return "screen";
    return shown;
  };
  struct Case {
    const char* Name;
    BuildProfile Profile;
    bool SecondName;
    std::vector<std::string> Flushes;
  };
#ifdef _WIN32
  // The new log takes the log's name as a link, not written through as a rename is: its
  // flush under that name carries the name to the disk (NTFS journals it).
  const std::vector<std::string> replaced = {"screen", "screen", "new log", "folder", "log"};
#else
  const std::vector<std::string> replaced = {"screen", "screen", "new log", "folder"};
#endif
  const std::vector<std::string> inPlace = {"screen", "screen", "journal", "folder", "log"};
  const Case cases[] = {
      {"new log and rename, korven", CheckedBuild(), false, replaced},
      {"new log and rename, korven-dos", DosBuild(), false, replaced},
      {"in place, korven", CheckedBuild(), true, inPlace},
      {"in place, korven-dos", DosBuild(), true, inPlace},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    dir.Write(kLogFile, testing::BoardLog(100, 30, kToday));
    if (c.SecondName && !testing::LeasesWorkIn(dir)) {
      std::printf("[ %s ] skipped: no leases on this file system\n", c.Name);
      continue;
    }
    if (c.SecondName) std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("SECOND.BBS"));
    std::vector<std::string> flushes;
    RunOptions options;
    options.Profile = c.Profile;
    options.Watch = [&](Operation operation, std::string_view name) {
      if (operation == Operation::Flush) flushes.push_back(kind(name));
    };
    ASSERT_EQ(RunIn(dir, options).ExitCode, 0) << c.Name;
    EXPECT_EQ(flushes, c.Flushes) << c.Name;
  }
}

}  // namespace
}  // namespace korven
