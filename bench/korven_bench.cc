// SPDX-License-Identifier: MIT
// Benchmarks of a whole KORVEN run on a full caller log, and of its pieces.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "callerlog/caller_log.h"
#include "callerlog/prune.h"
#include "driver/run.h"
#include "reports/last_callers.h"
#include "reports/load_statistic.h"
#include "tools/sample_board.h"

namespace {

// Each benchmark prepares its data from the same generated log before its timed loop, so
// generating it is not measured. The whole run works on real files in a temporary board directory,
// while the other two call the report functions on a log held in memory. This one fixed date goes
// both into the sample log and into the code that judges how old its calls are, so the results do
// not shift with the day they are taken.
constexpr korven::Date kToday{22, 12, 2026};

// 8001 calls within the last six days: the whole log survives and is rewritten.
std::string FullLog() {
  korven::SampleBoardOptions options;
  options.Today = kToday;
  options.Days = 6;
  options.Records = korven::kCallerLogCapacity;
  return korven::SampleCallerLog(options);
}

// Owns the folder and both descriptors for one benchmark; the destructor also deletes whatever the
// runs wrote there.
struct Board {
  Board() {
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "korven-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    std::ofstream(path + "/KORVEN.CFG", std::ios::binary) << korven::SampleConfig(4);
    std::string log = FullLog();
    std::ofstream(path + "/" + std::string(korven::kSampleLogName), std::ios::binary).write(log.data(), static_cast<std::streamsize>(log.size()));
    directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    null = ::open("/dev/null", O_WRONLY);
  }
  ~Board() {
    ::close(directory);
    ::close(null);
    std::filesystem::remove_all(path);
  }
  std::string path;
  int directory;
  int null;
};

void WholeRun(benchmark::State& state) {
  Board board;
  korven::PlatformOptions options;
  options.FixedDate = kToday;
  options.Directory = board.directory;
  options.Output = board.null;
  for (auto _ : state) {
    // Built anew in each iteration, so its construction and destruction are timed; the board's
    // files carry over to the next iteration.
    korven::Platform platform(options);
    korven::RunKorven(platform, {});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8001 * 128);
}
BENCHMARK(WholeRun)->Unit(benchmark::kMillisecond);

void Reports(benchmark::State& state) {
  korven::CallerLog log;
  log.Assign(FullLog());
  for (auto _ : state) {
    std::optional<std::size_t> first = korven::FindFirstRecent(log, kToday);
    korven::HourMinutes minutes = korven::SumHourMinutes(log, *first, kToday);
    // DoNotOptimize keeps the compiler from dropping work whose result nobody reads.
    benchmark::DoNotOptimize(korven::LoadStatisticFile(minutes, 4, "The Sample Box", false));
    benchmark::DoNotOptimize(korven::LastCallersFile(log, "The Sample Box"));
    benchmark::DoNotOptimize(korven::KeepFrom(log, 0xFFFF));
  }
}
BENCHMARK(Reports)->Unit(benchmark::kMicrosecond);

// The last-callers list of a full log without and with HIDE names; with the sysop's
// name hiding every call, the list reads back through all 8001 records.
void LastCallers(benchmark::State& state) {
  korven::CallerLog log;
  log.Assign(FullLog());
  std::vector<korven::ShortText> hidden;
  if (state.range(0) >= 1) hidden = {"Sample Sysop", "Co Sysop"};
  if (state.range(0) == 2) {
    for (std::size_t i = 0; i < log.RecordCount(); ++i) {
      // 13 bytes are the twelve characters and the closing NUL, which ends the name even where a
      // longer one stood.
      std::memcpy(log.Bytes.data() + i * korven::kRecordSize, "Sample Sysop", 13);
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(korven::LastCallersFile(log, "The Sample Box", hidden));
}
BENCHMARK(LastCallers)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
