// SPDX-License-Identifier: MIT
// korven-mkboard: writes a sample board (KORVEN.CFG and callers.bbs) into a directory,
// with calls relative to today, for trying KORVEN out or testing a setup.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/usage.h"
#include "platform/process.h"
#include "tools/sample_board.h"

namespace {

constexpr const char* kUsage =
    "usage: korven-mkboard [--days N] [--lines N] [--records N] [--seed N] [--today DD.MM.YYYY] DIRECTORY\n"
    "       korven-mkboard --help | --version\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Writes a text to the standard output: 0 when all of it got there, else 1.
int Show(const char* text) {
  bool ok = std::fputs(text, stdout) >= 0;
  ok = std::fflush(stdout) == 0 && ok;
  if (!ok) std::fprintf(stderr, "korven-mkboard: cannot write to standard output: %s\n", std::strerror(errno));
  return ok ? 0 : 1;
}

bool WriteWhole(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "korven-mkboard: cannot create \"%s\": %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) std::fprintf(stderr, "korven-mkboard: cannot write \"%s\": %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The standard streams as KORVEN has them: open, and taking bytes as they are.
  korven::PrepareProcess();
  korven::PlatformOptions clock;
  korven::SampleBoardOptions options;
  options.Today = korven::Platform(clock).Today();
  std::string directory;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto number = [&](long low, long high, long& value) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      value = std::strtol(argv[++i], &end, 10);
      return *end == '\0' && value >= low && value <= high;
    };
    long value = 0;
    if (argument == "--help") {
      return Show(kUsage);
    } else if (argument == "--version") {
      return Show(("korven-mkboard " KORVEN_VERSION "\n" + std::string(korven::kCopyright) + "\n").c_str());
    } else if (argument == "--days") {
      if (!number(1, 60, value)) return Usage();
      options.Days = static_cast<int>(value);
    } else if (argument == "--lines") {
      if (!number(1, 99, value)) return Usage();
      options.Lines = static_cast<int>(value);
    } else if (argument == "--records") {
      if (!number(1, 8001, value)) return Usage();
      options.Records = static_cast<std::size_t>(value);
    } else if (argument == "--seed") {
      if (!number(0, 1L << 30, value)) return Usage();
      options.Seed = static_cast<unsigned>(value);
    } else if (argument == "--today") {
      unsigned day = 0, month = 0, year = 0;
      if (i + 1 >= argc || std::sscanf(argv[++i], "%u.%u.%u", &day, &month, &year) != 3 || day > 31 || month > 12 ||
          year < 1981 || year > 2107) {
        return Usage();
      }
      options.Today = {static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month),
                       static_cast<std::uint16_t>(year)};
      // A day the calendar does not have (30.02.) would leave the dates of the calls to chance.
      if (!korven::IsExistingDate(options.Today)) return Usage();
    } else if (!argument.empty() && argument[0] != '-' && directory.empty()) {
      directory = argument;
    } else {
      return Usage();
    }
  }
  if (directory.empty()) return Usage();
  if (!WriteWhole(directory + "/KORVEN.CFG", korven::SampleConfig(options.Lines))) return 1;
  if (!WriteWhole(directory + "/" + std::string(korven::kSampleLogName), korven::SampleCallerLog(options))) return 1;
  return 0;
}
