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
#include <sys/stat.h>
#include <unistd.h>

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

// A file the run has open for reading (the log under either of its names), read through the run's own descriptor: an open
// of its own would break the write lease the run may hold on it (and wait for the
// system to end it). The run is this process; a stat of /proc/self/fd opens nothing.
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

Look LookAt(const TempDir& dir) {
  Look look;
  for (const std::string& name : dir.Names()) {
    struct stat info{};
    if (::lstat(dir.Path(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    look.Folder[name] = info.st_ino;
    std::optional<std::string> held = ReadThroughOpenDescriptor(info.st_ino);
    look.Contents[info.st_ino] = held ? *held : dir.Read(name);
  }
  return look;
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
    Look start = LookAt(dir);
    durable_ = start.Contents;
    now_ = start.Contents;
    sinceFolderFlush_ = {start.Folder};
  }

  // Before each operation of the run, and once after it: the run's writes so far.
  void Watch(Operation operation, std::string_view name) {
    Look look = LookAt(dir_);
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

  // A line appended a call and flushed the log.
  void LineFlushed(std::uint32_t serial) {
    Look look = LookAt(dir_);
    for (auto& [file, bytes] : look.Contents) now_[file] = bytes;
    if (auto found = look.Folder.find(std::string(kLogFile)); found != look.Folder.end()) durable_[found->second] = now_[found->second];
    durableCalls_.insert(serial);
  }

  void Record() { points_.push_back(CutPoint{sinceFolderFlush_, durable_, now_, durableCalls_}); }
  const std::vector<CutPoint>& Points() const { return points_; }

 private:
  const TempDir& dir_;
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
  bool SecondName;  // a second name of the log: rewritten in its own file
  // Under a write lease, which the lines' opens of this process would break (and wait
  // for): no line calls during the run then.
  bool Leased = false;
};

TEST(PowerCutTest, EveryStateACutCanLeaveKeepsEveryCallOnTheDisk) {
  const std::string log = testing::BoardLog(100, 30, kToday);
  // The calls a prune keeps, more than half of the log: the rewrite in place writes them
  // over records it keeps too.
  TempDir alone;
  alone.Write("KORVEN.CFG", testing::StandardConfig());
  alone.Write(kLogFile, log);
  ASSERT_EQ(RunIn(alone).ExitCode, 0);
  const std::vector<std::uint32_t> survivors = testing::SerialsOf(alone.Read(kLogFile));
  ASSERT_GT(survivors.size(), 50u);
  const Scenario scenarios[] = {
      {"new log and rename, korven", CheckedBuild(), false},
      {"new log and rename, korven-dos", DosBuild(), false},
      {"in place, korven", CheckedBuild(), true},
      {"in place, korven-dos", DosBuild(), true},
      {"in place under a lease, korven", CheckedBuild(), true, true},
      {"in place under a lease, korven-dos", DosBuild(), true, true},
  };
  for (const Scenario& scenario : scenarios) {
    TempDir dir;
    if (scenario.Leased && !testing::LeasesWorkIn(dir)) {
      std::printf("[ %s ] skipped: no leases on this file system\n", scenario.Name);
      continue;
    }
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    dir.Write(kLogFile, log);
    if (scenario.SecondName) std::filesystem::create_hard_link(dir.Path(kLogFile), dir.Path("SECOND.BBS"));
    PowerCutRecorder recorder(dir);
    RunOptions options;
    options.Profile = scenario.Profile;
    options.Watch = [&](Operation operation, std::string_view name) { recorder.Watch(operation, name); };
    // A line logs calls off during the run, each appended and flushed on its own.
    std::uint32_t serial = 9000;
    auto lineCall = [&] {
      std::ofstream line(dir.Path(kLogFile), std::ios::binary | std::ios::app);
      line << testing::SerialRecord(serial, kToday);
      line.close();
      int descriptor = ::open(dir.Path(kLogFile).c_str(), O_RDONLY);
      ASSERT_EQ(::fsync(descriptor), 0);
      ::close(descriptor);
      recorder.LineFlushed(serial++);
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
        faults.InjectFailure(Operation::Lease, 1, ENOLCK);
      } else {
        faults.AtOperation(Operation::Truncate, 1, lineCall);
      }
    };
    ASSERT_EQ(RunIn(dir, options).ExitCode, 0) << scenario.Name;
    recorder.Watch(Operation::Status, "");

    const std::vector<std::uint32_t> initial = testing::SerialsOf(log);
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
      if (!next.Exists(kLogFile)) continue;
      RunOptions after;
      after.Profile = scenario.Profile;
      testing::RunResult result = RunIn(next, after);
      const std::string where = std::string(scenario.Name) + ", state " + std::to_string(checked);
      EXPECT_EQ(result.ExitCode, 0) << where << ": " << result.ErrorOutput;
      const std::string final = next.Read(kLogFile);
      ASSERT_EQ(final.size() % kRecordSize, 0u) << where;
      const std::vector<std::uint32_t> serials = testing::SerialsOf(final);
      std::set<std::uint32_t> seen;
      for (std::uint32_t s : serials) {
        EXPECT_TRUE(seen.insert(s).second) << where << ": call " << s << " twice";
        const bool known = std::find(initial.begin(), initial.end(), s) != initial.end() || (s >= 9000 && s < serial);
        EXPECT_TRUE(known) << where << ": a torn or unknown record (" << s << ")";
      }
      for (std::uint32_t s : survivors) EXPECT_TRUE(seen.contains(s)) << where << ": the call " << s << " was lost";
      for (std::uint32_t s : calls) EXPECT_TRUE(seen.contains(s)) << where << ": the line's call " << s << " was lost";
      // The board's calls in their order. (A line's call that reached the old log just
      // before the rename comes after one that reached the new log, as any two lines'.)
      std::vector<std::uint32_t> board;
      std::copy_if(serials.begin(), serials.end(), std::back_inserter(board), [](std::uint32_t s) { return s < 9000; });
      EXPECT_TRUE(std::is_sorted(board.begin(), board.end())) << where << ": calls out of order";
      for (const std::string& name : next.Names()) {
        EXPECT_FALSE(IsJournalName(name) || IsKeeperName(name) || IsTemporaryName(name)) << where << ": " << name << " left";
      }
      ++checked;
      // The first state that fails is shown, file by file, and the search ends there.
      if (::testing::Test::HasFailure()) {
        for (const auto& [name, file] : state.Folder) {
          const std::string& bytes = state.Contents.at(file);
          std::printf("  %s (file %llu): %zu bytes; the line's calls in it:", name.c_str(),
                      static_cast<unsigned long long>(file), bytes.size());
          if (bytes.size() % kRecordSize == 0) {
            for (std::uint32_t s : testing::SerialsOf(bytes)) {
              if (s >= 9000 && s < serial) std::printf(" %u", s);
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
  const std::vector<std::string> replaced = {"screen", "screen", "new log", "folder"};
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
