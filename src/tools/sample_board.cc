// SPDX-License-Identifier: MIT
#include "tools/sample_board.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "callerlog/caller_record.h"
#include "config/node_logs.h"

namespace korven {

namespace {

constexpr int kMinutesPerDay = 24 * 60;
// The sample run happens at 06:30, after the nightly event's hour.
constexpr int kRunMinute = 6 * 60 + 30;

constexpr const char* kNames[] = {
    "Anna Berger",    "Bernd Kowalski", "Carla Jansen",   "Dieter Wolff",  "Elif Demir",     "Frank Sommer",
    "Gisela Hartl",   "Hannes Vogt",    "Ines Marquardt", "Jens Ulbrich",  "Karin Stoll",    "Lars Pedersen",
    "Monika Seidl",   "Nils Hagedorn",  "Olga Petrova",   "Paul Renner",   "Rita Falk",      "Sven Kruse",
    "Tanja Lindner",  "Uwe Brandt",     "Vera Nowak",     "Walter Greif",  "J\x81rgen M\x94ller", "Xaver Huber"};

// The sysop checks the board a few times a day on line 1, and the sample KORVEN.CFG
// hides those calls from the list.
constexpr const char* kSysopName = "Sample Sysop";
constexpr int kSysopMinutes[] = {60 + 10, 5 * 60 + 30, 12 * 60 + 30, 18 * 60 + 15, 23 * 60 + 20};
constexpr int kSysopLine = 1;

struct Call {
  int Start;  // minutes from the first sample day's midnight
  int End;
  int Line;
  std::uint16_t DownloadKb;
  std::uint16_t UploadKb;
  const char* Name;
};

// A number from low to high, each equally likely. The generator's sequence is the same
// everywhere, but the standard library's distributions are not (libstdc++ and libc++ draw
// differently), and a seed must make the same board on every machine.
int Roll(std::mt19937& random, int low, int high) {
  const std::uint32_t range = static_cast<std::uint32_t>(high - low) + 1;
  // Values at or above the last whole multiple of range would favour the small numbers.
  const std::uint32_t limit = static_cast<std::uint32_t>(-range % range);
  std::uint32_t value = 0;
  do {
    value = static_cast<std::uint32_t>(random());
  } while (value < limit);
  return low + static_cast<int>(value % range);
}

// Minutes between two calls on a line: short in the evening, long at night.
int GapAt(int minuteOfDay, std::mt19937& random) {
  int hour = minuteOfDay / 60;
  if (hour >= 18) return Roll(random, 1, 20);
  if (hour >= 8) return Roll(random, 10, 70);
  return Roll(random, 40, 200);
}

// The first of the sysop's daily minutes (from the first sample day's midnight) at or
// after a minute.
int NextSysopMinute(int from) {
  for (int day = from / kMinutesPerDay;; ++day) {
    for (int minute : kSysopMinutes) {
      if (day * kMinutesPerDay + minute >= from) return day * kMinutesPerDay + minute;
    }
  }
}

}  // namespace

std::string SampleCallerLog(const SampleBoardOptions& options) {
  std::mt19937 random(options.Seed);
  const int end = options.Days * kMinutesPerDay + kRunMinute;
  std::vector<Call> calls;
  auto pickName = [&random]() { return kNames[Roll(random, 0, static_cast<int>(std::size(kNames)) - 1)]; };
  auto transfer = [&random]() -> std::pair<std::uint16_t, std::uint16_t> {
    int roll = Roll(random, 0, 99);
    if (roll < 5) return {static_cast<std::uint16_t>(Roll(random, 2048, 65535)), 0};
    if (roll < 40) {
      auto down = static_cast<std::uint16_t>(Roll(random, 1, 1500));
      return {down, static_cast<std::uint16_t>(Roll(random, 0, 40))};
    }
    return {0, 0};
  };

  if (options.Records > 0) {
    // Evenly spread calls, for measurements on a full log.
    for (std::size_t i = 0; i < options.Records; ++i) {
      int start = static_cast<int>(static_cast<long long>(i) * (end - 10) / static_cast<long long>(options.Records));
      auto [down, up] = transfer();
      calls.push_back({start, start + 5, static_cast<int>(i % static_cast<std::size_t>(options.Lines)) + 1, down, up,
                       pickName()});
    }
  } else {
    for (int line = 1; line <= options.Lines; ++line) {
      int sysopMinute = NextSysopMinute(0);
      for (int minute = GapAt(0, random); minute < end;) {
        int length = Roll(random, 2, 45);
        if (Roll(random, 0, 9) == 0) length += 60;
        auto [down, up] = transfer();
        if (down > 2048) length += 30;
        const char* name = pickName();
        if (line == kSysopLine && minute >= sysopMinute) {
          // A short look round, nothing transferred.
          name = kSysopName;
          length = 3 + length % 10;
          down = up = 0;
          sysopMinute = NextSysopMinute(minute + 1);
        }
        if (minute + length >= end) break;
        calls.push_back({minute, minute + length, line, down, up, name});
        minute += length + GapAt((minute + length) % kMinutesPerDay, random);
      }
    }
  }
  std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.End < b.End; });

  using namespace std::chrono;
  const sys_days first = sys_days(year_month_day{year{options.Today.Year}, month{options.Today.Month},
                                                 day{options.Today.Day}}) -
                         days{options.Days};
  auto stamp = [&first](int minutes, PackedDate& date, PackedTime& time) {
    year_month_day when{first + days{minutes / kMinutesPerDay}};
    int minuteOfDay = minutes % kMinutesPerDay;
    date = PackDate(static_cast<std::uint16_t>(static_cast<unsigned>(when.day())),
                    static_cast<std::uint16_t>(static_cast<unsigned>(when.month())),
                    static_cast<std::uint16_t>(static_cast<int>(when.year())));
    time = PackTime(static_cast<std::uint16_t>(minuteOfDay / 60), static_cast<std::uint16_t>(minuteOfDay % 60));
  };

  std::string log;
  log.reserve(calls.size() * kRecordSize);
  for (const Call& call : calls) {
    CallerRecord record;
    record.SetCallerName(call.Name);
    PackedDate date = 0;
    PackedTime time = 0;
    stamp(call.Start, date, time);
    record.SetLogin(date, time);
    stamp(call.End, date, time);
    record.SetLogoff(date, time);
    record.SetTaskNumber(static_cast<std::uint16_t>(call.Line));
    record.SetDownloadKb(call.DownloadKb);
    record.SetUploadKb(call.UploadKb);
    // As the board marks a call that completed: its own callers list shows only those.
    record.SetWord(record_offset::kFlags, kCompletedCallFlag);
    log.append(record.Bytes.data(), record.Bytes.size());
  }
  return log;
}

std::vector<std::pair<std::string, std::string>> SampleNodeLogs(const SampleBoardOptions& options) {
  std::vector<std::pair<std::string, std::string>> logs;
  for (int line = 1; line <= options.Lines; ++line) logs.emplace_back(NodeLogName(kSampleNodeLogPattern, line), "");
  const std::string all = SampleCallerLog(options);
  for (std::size_t at = 0; at < all.size(); at += kRecordSize) {
    const std::size_t line = ReadLE16(all.data() + at + record_offset::kTaskNumber);
    logs[line - 1].second.append(all, at, kRecordSize);
  }
  return logs;
}

std::string SampleConfig(int lines, bool nodeLogs) {
  return "; KORVEN.CFG of the sample board\r\n"
         "; Lower-case names: on Linux the board finds a display file only by a lower-case\r\n"
         "; extension, and it names its own caller log callers.bbs.\r\n"
         "SYSOP    Sample Sysop\r\n"
         "HIDE     Sample Sysop\r\n"
         "BOXNAME  The Sample Box\r\n"
         "CALLER   " + std::string(nodeLogs ? kSampleNodeLogPattern : kSampleLogName) + "\r\n"
         "AUSLAST  auslast.bbs\r\n"
         "LASTCALL lastcall.bbs\r\n"
         "TASK     " +
         std::to_string(lines) + "\r\n";
}

}  // namespace korven
