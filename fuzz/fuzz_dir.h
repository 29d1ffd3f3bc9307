// SPDX-License-Identifier: MIT
// A scratch directory for the fuzz targets: relative paths of the input stay inside it,
// and console output goes nowhere.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korven::fuzzing {

// A configuration that names no path with a slash keeps every file it names inside
// the scratch directory: the fuzzer must never truncate a file elsewhere.
inline bool StaysInScratch(std::string_view config) { return config.find('/') == std::string_view::npos; }

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korven-fuzz-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    directory_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    null_ = ::open("/dev/null", O_RDWR);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  void Reset() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  void Write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path_ + "/" + std::string(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read(std::string_view name) const {
    std::ifstream in(path_ + "/" + std::string(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  PlatformOptions Options() const {
    PlatformOptions options;
    options.FixedDate = Date{22, 12, 2026};
    options.Directory = directory_;
    options.Input = null_;
    options.Output = null_;
    options.ErrorOutput = null_;
    // The fuzzer runs in one process: it keeps its own power.
    options.MayChangeUser = false;
    return options;
  }

 private:
  std::string path_;
  int directory_ = -1;
  int null_ = -1;
};

}  // namespace korven::fuzzing
