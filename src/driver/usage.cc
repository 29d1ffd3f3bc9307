// SPDX-License-Identifier: MIT
#include "driver/usage.h"

#include <string>

namespace korven {

// Prints the usage or version under the profile's program name, and tells the caller by the result
// whether a run should follow.
bool ShowsUsageOrVersion(Platform& platform, std::span<const std::string_view> arguments) {
  if (arguments.size() != 1) return false;
  const std::string name(platform.Profile().Name);
  if (arguments[0] == "--version") {
    // In the checked build a failed console write throws RunEnded, so the lines after it are not
    // reached.
    platform.ConsoleLineOrEnd(name + " " + KORVEN_VERSION);
    platform.ConsoleLineOrEnd(kCopyright);
    return true;
  }
  // The match is exact: "-h" or "--HELP" returns false before anything is printed.
  if (arguments[0] != "--help") return false;
  platform.ConsoleLineOrEnd("usage: " + name + " [WORD]");
  platform.ConsoleLineOrEnd("       " + name + " --help | --version");
  platform.ConsoleLineOrEnd("Run in the board's folder: reads KORVEN.CFG and the caller log it names, writes the");
  platform.ConsoleLineOrEnd("hourly load chart and the last-callers list, and prunes the caller log. Any argument");
  platform.ConsoleLineOrEnd("selects the English console texts; German is the default.");
  return true;
}

}  // namespace korven
