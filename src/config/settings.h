// SPDX-License-Identifier: MIT
// KORVEN.CFG: the keyword lines that set the board's name, the caller log's path, the
// two display files' paths and the number of lines (tasks) of the board.
//
//   SYSOP    name...   the sysop's name (read, used nowhere)
//   BOXNAME  name...   the board's name, shown in both titles
//   CALLER   path      the caller log (CALLERS.BBS)
//   LASTCALL path      the last-callers display file
//   AUSLAST  path      the hourly load display file
//   TASK     number    the board's number of lines, full scale of the load chart
//   HIDE     name...   a caller whose calls the last-callers list leaves out; one name a
//                      line, as many lines as needed (a HIDE line without a name hides
//                      nothing)
//   JSON     path      the JSON file for the web: the listed calls and the reported
//                      day's load (none without it, or with an empty path)
//   ;                  a comment line (";" must be a word of its own)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "textutil/text.h"

namespace korven {

struct Settings {
  ShortText BoxName;
  ShortText SysopName;
  ShortText CallerLogPath;
  ShortText LoadStatPath;
  ShortText LastCallPath;
  ShortText WebJsonPath;  // empty: no JSON file
  std::uint8_t TaskCount = 0;
  // The names of the HIDE lines, in file order, each with its words joined by single
  // blanks; HIDE lines without a name add nothing.
  std::vector<ShortText> HiddenNames;
  // Path lines that go on after their path. A path cannot hold blanks: a path that
  // cannot be used says so when its line went on.
  bool CallerLogPathGoesOn = false;
  bool LoadStatPathGoesOn = false;
  bool LastCallPathGoesOn = false;
  std::string ConfigName;  // the file the settings were read from
  std::optional<FileStatus> ConfigFile;  // and what it was
};

constexpr std::string_view kConfigName = "KORVEN.CFG";

// Reads KORVEN.CFG from the current directory. Every fault shows its message and ends
// the run. A file in UTF-8 (one that begins with a byte-order mark, or is well-formed
// UTF-8 and holds a byte of 0x80 or more) has the names of BOXNAME, SYSOP and HIDE
// turned into CP437, the board's character set; keywords, paths and TASK stay as they
// are, and so does a file in CP437. The mark is passed over.
Settings ReadSettingsOrEnd(Platform& platform, bool useEnglish);

// Applies one configuration line to the settings; false when its keyword is unknown.
bool ApplySettingsLine(Settings& settings, std::string_view line);

// The names of the settings (BOXNAME, SYSOP, HIDE) from UTF-8 to CP437.
void NamesFromUtf8(Settings& settings);

// The reason that a path that could not be used is shown with: when its line went on
// after it, the words after it are no part of it.
std::string PathReason(std::string_view reason, bool lineWentOn);

// The name under which KORVEN.CFG is found: that exact name, or else the first name in
// the directory that differs from it only in letter case.
std::string FindConfigName(Platform& platform);

}  // namespace korven
