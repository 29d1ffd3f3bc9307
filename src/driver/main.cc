// SPDX-License-Identifier: MIT
// The entry of both builds; the build's rules come from the platform profile it links.
#include <new>
#include <string_view>
#include <vector>

#include "driver/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  korven::PrepareProcess();
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  korven::PlatformOptions options;
  options.Profile = korven::ThisBuild();
  korven::Platform platform(options);
  try {
    korven::RunKorven(platform, arguments);
  } catch (const korven::RunEnded& end) {
    return end.ExitCode;
  } catch (const std::bad_alloc&) {
    try {
      platform.EndWithError(korven::error_number::kOutOfMemory, korven::Operation::Read, "memory", "out of memory");
    } catch (const korven::RunEnded& end) {
      return end.ExitCode;
    }
  }
  return 0;
}
