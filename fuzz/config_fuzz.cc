// SPDX-License-Identifier: MIT
// Fuzzes the configuration reader: arbitrary KORVEN.CFG bytes through ReadSettingsOrEnd.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/board_files.h"
#include "config/settings.h"
#include "fuzz_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static korven::fuzzing::ScratchDirectory scratch;
  std::string_view config(reinterpret_cast<const char*>(data), size);
  if (!korven::fuzzing::StaysInScratch(config)) return 0;
  scratch.Reset();
  scratch.Write("KORVEN.CFG", config);
  korven::Platform platform(scratch.Options());
  try {
    korven::Settings settings = korven::ReadSettingsOrEnd(platform, size % 2 == 1);
    for (const std::string& path : {settings.LoadStatPath, settings.LastCallPath}) {
      korven::ProbeDisplayFile(platform, path, {}, settings.ConfigFile);
    }
    if (settings.BoxName.size() > 255 || settings.CallerLogPath.find(' ') != std::string::npos) std::abort();
    // A hidden name is words joined by single blanks, never empty.
    for (const korven::ShortText& name : settings.HiddenNames) {
      if (name.empty() || name.size() > 255 || name.front() == ' ' || name.back() == ' ' ||
          name.find("  ") != std::string::npos) {
        std::abort();
      }
    }
  } catch (const korven::RunEnded&) {
  }
  return 0;
}
