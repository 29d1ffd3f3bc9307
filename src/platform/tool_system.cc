// SPDX-License-Identifier: MIT
// The tools' part of the system (tool_system.h), over the raw calls of system.h, and
// on POSIX systems the tools' path itself.
#include "platform/tool_system.h"

#include <cerrno>

#include "platform/system.h"

namespace korven {

#if !defined(_WIN32)
// Here, not beside the other calls: a path of the library's pulls its text conversions
// and streams into whatever links it, and korven and korven-dos need neither (a
// quarter of their size, and page faults at every start). Windows widens the name.
std::filesystem::path system::ToolPath(std::string_view name) { return std::filesystem::path(std::string(name)); }
#endif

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
