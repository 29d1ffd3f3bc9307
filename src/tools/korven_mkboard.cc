// SPDX-License-Identifier: MIT
// korven-mkboard: writes a sample board (KORVEN.CFG and callers.bbs) into a folder, made
// when it is missing, with calls relative to today, for trying KORVEN out or testing a
// setup. A board that is there already is replaced only with --force: the folder named
// may be a real board's.
#include <charconv>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/usage.h"
#include "platform/platform.h"
#include "platform/tool_system.h"
#include "tools/sample_board.h"
#include "tools/screen.h"
#include "tools/tool_files.h"

namespace {

constexpr std::string_view kUsage =
    "usage: korven-mkboard [--days N] [--lines N] [--nodes N] [--records N] [--seed N] [--today DD.MM.YYYY] [--force] DIRECTORY\n"
    "       korven-mkboard --help | --version\n";

// What --help says after the usage.
constexpr std::string_view kHelp =
    "\n"
    "Writes a sample board for trying KORVEN out into DIRECTORY, made when missing:\n"
    "KORVEN.CFG and callers.bbs (or each line's log) with made-up calls up to today.\n"
    "  --days N            days of calls (1 to 60; 10)\n"
    "  --lines N           the board's lines, TASK (1 to 99; 4)\n"
    "  --nodes N           a board of N lines that each write a log of their own,\n"
    "                      callers01.bbs to callersNN.bbs (CALLER callers*), instead\n"
    "                      of callers.bbs (1 to 99; the lines, TASK, are N)\n"
    "  --records N         calls in the log (1 to 8001; without it, as the days bring)\n"
    "  --seed N            the same calls for the same seed (0 to 1073741824; 1)\n"
    "  --today DD.MM.YYYY  the day the calls lead up to\n"
    "  --force             replace the KORVEN.CFG and logs there (without it, a\n"
    "                      board that is there already is left as it is)\n"
    "\n"
    "Exit status: 0 when the board was written, 1 when it could not be or was there\n"
    "already, 2 for a wrong command line.\n"
    "\n"
    "Manual: man korven-mkboard\n";

// One line on the standard error, then the usage: what was wrong on the command line.
int Usage(std::string_view problem = {}) {
  std::string text;
  if (!problem.empty()) text.append("korven-mkboard: ").append(problem).append("\n");
  text.append(kUsage);
  korven::WriteToStandardError(text);
  return 2;
}

// An error line that names a file or folder as the sysop can read it.
void Complain(std::string_view what, std::string_view path, int error) {
  korven::WriteToStandardError("korven-mkboard: " + std::string(what) + " \"" + korven::ReadableName(path) +
                               "\": " + std::strerror(error) + "\n");
}

// Writes a text to the standard output: 0 when all of it got there, else 1.
int Show(std::string_view text) {
  if (korven::WriteToStandardOutput(text)) return 0;
  Complain("cannot write to", "standard output", errno);
  return 1;
}

// The whole word as a decimal number from low to high; none for anything else.
std::optional<long> NumberIn(std::string_view word, long low, long high) {
  long value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || error != std::errc() || end != word.data() + word.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// DD.MM.YYYY (one or two digits for the day and the month) of a day the calendar has.
std::optional<korven::Date> DateIn(std::string_view word) {
  std::size_t first = word.find('.');
  std::size_t second = first == std::string_view::npos ? first : word.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::optional<long> day = NumberIn(word.substr(0, first), 1, 31);
  std::optional<long> month = NumberIn(word.substr(first + 1, second - first - 1), 1, 12);
  std::optional<long> year = NumberIn(word.substr(second + 1), 1981, 2107);
  if (!day || !month || !year) return std::nullopt;
  korven::Date date{static_cast<std::uint16_t>(*day), static_cast<std::uint16_t>(*month),
                    static_cast<std::uint16_t>(*year)};
  // A day the calendar does not have (30.02.) would leave the dates of the calls to chance.
  if (!korven::IsExistingDate(date)) return std::nullopt;
  return date;
}

bool WriteBoardFile(const std::string& path, std::string_view bytes, bool replacing) {
  if (korven::WriteWholeFile(path.c_str(), bytes, replacing)) return true;
  Complain("cannot write", path, errno);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The standard streams as KORVEN has them: open, and taking bytes as they are.
  korven::PrepareProcess();
  korven::PlatformOptions clock;
  korven::SampleBoardOptions options;
  options.Today = korven::Platform(clock).Today();
  std::string directory;
  bool replacing = false;
  std::optional<long> nodes, lines;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const std::string_view value = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
    const bool hasValue = i + 1 < argc;
    // The option's value as a number from low to high, or the line that says what it needs.
    auto number = [&](long low, long high) -> std::optional<long> {
      std::optional<long> result = hasValue ? NumberIn(value, low, high) : std::nullopt;
      ++i;
      return result;
    };
    auto needs = [&](long low, long high) {
      return Usage(std::string(argument) + " needs a number from " + std::to_string(low) + " to " +
                   std::to_string(high));
    };
    if (argument == "--help") {
      return Show(std::string(kUsage) + std::string(kHelp));
    } else if (argument == "--version") {
      return Show("korven-mkboard " KORVEN_VERSION "\n" + std::string(korven::kCopyright) + "\n" +
                  std::string(korven::kLicenceLine) + "\n");
    } else if (argument == "--force") {
      replacing = true;
    } else if (argument == "--days") {
      std::optional<long> days = number(1, 60);
      if (!days) return needs(1, 60);
      options.Days = static_cast<int>(*days);
    } else if (argument == "--lines") {
      lines = number(1, 99);
      if (!lines) return needs(1, 99);
      options.Lines = static_cast<int>(*lines);
    } else if (argument == "--nodes") {
      nodes = number(1, 99);
      if (!nodes) return needs(1, 99);
    } else if (argument == "--records") {
      std::optional<long> records = number(1, 8001);
      if (!records) return needs(1, 8001);
      options.Records = static_cast<std::size_t>(*records);
    } else if (argument == "--seed") {
      std::optional<long> seed = number(0, 1L << 30);
      if (!seed) return needs(0, 1L << 30);
      options.Seed = static_cast<unsigned>(*seed);
    } else if (argument == "--today") {
      std::optional<korven::Date> today = hasValue ? DateIn(value) : std::nullopt;
      ++i;
      if (!today) return Usage("--today needs a day the calendar has, DD.MM.YYYY from 1981 to 2107");
      options.Today = *today;
    } else if (!argument.empty() && argument[0] == '-') {
      return Usage("unknown option " + korven::ReadableName(argument));
    } else if (argument.empty()) {
      return Usage("an empty name is no folder");
    } else if (!directory.empty()) {
      return Usage("one folder only, not also \"" + korven::ReadableName(argument) + "\"");
    } else {
      directory = argument;
    }
  }
  if (directory.empty()) return Usage("no folder to write the board into");
  if (nodes && lines && *nodes != *lines) return Usage("--nodes N makes a board of N lines: --lines cannot name another number");
  if (nodes) options.Lines = static_cast<int>(*nodes);
  std::string failed;
  if (!korven::MakeFolders(directory, failed)) {
    Complain("cannot create the folder", failed, errno);
    return 1;
  }
  const std::string config = directory + "/KORVEN.CFG";
  std::vector<std::pair<std::string, std::string>> logs;
  if (nodes) {
    for (auto& [name, calls] : korven::SampleNodeLogs(options)) logs.emplace_back(directory + "/" + name, std::move(calls));
  } else {
    logs.emplace_back(directory + "/" + std::string(korven::kSampleLogName), korven::SampleCallerLog(options));
  }
  // Every name is looked at before any file is written, so that a refusal leaves the
  // folder as it was; the files are then made only where no file has come since.
  if (!replacing) {
    std::vector<std::string> paths{config};
    for (const auto& log : logs) paths.push_back(log.first);
    for (const std::string& path : paths) {
      if (!korven::NameTaken(path.c_str())) continue;
      korven::WriteToStandardError("korven-mkboard: \"" + korven::ReadableName(path) +
                                   "\" is there already; --force replaces the board's KORVEN.CFG and " +
                                   (nodes ? std::string("lines' logs") : std::string(korven::kSampleLogName)) + "\n");
      return 1;
    }
  }
  if (!WriteBoardFile(config, korven::SampleConfig(options.Lines, nodes.has_value()), replacing)) return 1;
  for (const auto& [path, calls] : logs) {
    if (!WriteBoardFile(path, calls, replacing)) return 1;
  }
  return 0;
}
