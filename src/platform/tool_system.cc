// SPDX-License-Identifier: MIT
// The tools' part of the system (tool_system.h), the same on every system, over the
// raw calls of system.h.
#include "platform/tool_system.h"

#include <cerrno>

#include "platform/system.h"

namespace korven {

std::filesystem::path SystemPathOf(std::string_view name) { return system::ToolPath(name); }

bool WriteNewFile(const char* path, std::string_view bytes) {
  int descriptor = system::CreateNewFile(path);
  if (descriptor < 0) return false;
  bool ok = system::Write(descriptor, bytes, std::nullopt);
  int saved = errno;
  if (!system::CloseDescriptor(descriptor) && ok) return false;
  errno = saved;
  return ok;
}

bool StandardOutputIsTerminal() {
  constexpr int kStandardOutput = 1;
  return system::IsTerminal(kStandardOutput);
}

}  // namespace korven
