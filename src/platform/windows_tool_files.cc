// SPDX-License-Identifier: MIT
// The raw calls of the tools' own part on Windows (system.h).
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows_system.h"

namespace korven::system {

std::filesystem::path ToolPath(std::string_view name) { return std::filesystem::path(windows::Widen(name)); }

int CreateNewFile(const char* path) {
  return windows::DescriptorOf(
      windows::OpenShared(windows::SystemPath(kWorkingDirectory, path), GENERIC_WRITE, CREATE_NEW));
}

}  // namespace korven::system
