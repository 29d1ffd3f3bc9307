// SPDX-License-Identifier: MIT
// Fuzzes a whole run: the input is split into KORVEN.CFG and CALLERS.BBS bytes, and
// the run goes in a scratch directory with a fixed date. Whatever the input, the run
// must not crash, and the caller log must end as it was or as its newest calls (its
// records that are not 128 zero bytes), whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "fuzz_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static korven::fuzzing::ScratchDirectory scratch;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The configuration is everything before the first NUL byte; the log all after it.
  std::size_t split = std::min(input.find('\0'), input.size());
  std::string_view config = input.substr(0, split);
  std::string_view log = input.substr(std::min(split + 1, input.size()));
  if (!korven::fuzzing::StaysInScratch(config)) return 0;
  scratch.Reset();
  scratch.Write("KORVEN.CFG", config);
  scratch.Write("CALLERS.BBS", log);
  korven::PlatformOptions options = scratch.Options();
  options.Profile = size % 3 == 0 ? korven::DosBuild() : korven::CheckedBuild();
  korven::Platform platform(options);
  try {
    korven::RunKorven(platform, {});
  } catch (const korven::RunEnded&) {
  }
  std::string after = scratch.Read("CALLERS.BBS");
  std::string calls;
  for (std::size_t at = 0; at + 128 <= log.size(); at += 128) {
    std::string_view record = log.substr(at, 128);
    if (record.find_first_not_of('\0') != std::string_view::npos) calls.append(record);
  }
  if (after != log && (after.size() % 128 != 0 || after.size() > calls.size() ||
                       calls.substr(calls.size() - after.size()) != after)) {
    std::abort();  // the log changed into something other than its own newest calls
  }
  return 0;
}
