// SPDX-License-Identifier: MIT
#include "driver/usage.h"

#include <iterator>
#include <string>
#include <vector>

namespace korven {

bool ShowsUsageOrVersion(Platform& platform, std::span<const std::string_view> arguments) {
  if (arguments.size() != 1) return false;
  const std::string name(platform.Profile().Name);
  if (arguments[0] == "--version") {
    platform.ConsoleLineOrEnd(name + " " + KORVEN_VERSION);
    platform.ConsoleLineOrEnd(kCopyright);
    platform.ConsoleLineOrEnd(kLicenceLine);
    return true;
  }
  if (arguments[0] != "--help") return false;
  const std::string lines[] = {
      "usage: " + name + " [WORD]",
      "       " + name + " --help | --version",
      "",
      "A last-callers and line-load utility for the Maximus BBS, run in the board's folder",
      "from the batch file after each call or from the nightly event. It reads KORVEN.CFG",
      "there and the caller log it names (CALLER; without one, the standard input), writes",
      "the hourly load chart of the day before (AUSLAST) and the last-callers list",
      "(LASTCALL) as display files (without them, to the standard output), and prunes the",
      "caller log to its 22 newest calls and those of the last seven days. Paths in",
      "KORVEN.CFG cannot hold blanks. Any WORD selects the English console texts; German",
      "is the default.",
      "",
      "Exit status: 0 for a normal run, and for a run that ends with a message, after which",
      "standard error has one line that names the file and why; 2 to 6, 100, 101 or 203",
      "for an error, with the line \"" + name + ": error N: OPERATION \"PATH\": REASON\".",
      "",
      "Manual: man " + name,
  };
  const std::vector<std::string_view> views(std::begin(lines), std::end(lines));
  platform.ConsoleLinesOrEnd(views);
  return true;
}

}  // namespace korven
