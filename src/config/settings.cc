// SPDX-License-Identifier: MIT
#include "config/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "config/board_files.h"
#include "config/text_lines.h"
#include "console/messages.h"
#include "platform/platform.h"
#include "textutil/cp437.h"

namespace korven {

namespace {

// True when the word, with a to z read as A to Z, is the keyword (written in capitals).
bool IsKeyword(std::string_view word, std::string_view keyword) {
  // Comparing lengths first keeps keyword[i] in range and rejects longer words such as BOXNAMEX as
  // well as shorter ones such as TAS.
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (c != keyword[i]) return false;
  }
  return true;
}

// Whether the line has more after its path (word 2): any word but a comment.
bool GoesOnAfterPath(std::string_view line) {
  const std::string_view after = WordView(line, 3);
  return !after.empty() && after != ";";
}

}  // namespace

bool ApplySettingsLine(Settings& settings, std::string_view line) {
  // The line is looked at where it lies: only what a setting keeps is copied.
  const std::string_view keyword = WordView(line, 1);
  if (keyword.empty() || keyword == ";") return true;
  if (IsKeyword(keyword, "SYSOP")) {
    settings.SysopName = WordsJoined(line, 2);
  } else if (IsKeyword(keyword, "BOXNAME")) {
    settings.BoxName = WordsJoined(line, 2);
  } else if (IsKeyword(keyword, "CALLER")) {
    settings.CallerLogPath = WordView(line, 2);
    settings.CallerLogPathGoesOn = GoesOnAfterPath(line);
  } else if (IsKeyword(keyword, "LASTCALL")) {
    settings.LastCallPath = WordView(line, 2);
    settings.LastCallPathGoesOn = GoesOnAfterPath(line);
  } else if (IsKeyword(keyword, "AUSLAST")) {
    settings.LoadStatPath = WordView(line, 2);
    settings.LoadStatPathGoesOn = GoesOnAfterPath(line);
  } else if (IsKeyword(keyword, "HIDE")) {
    ShortText name = WordsJoined(line, 2);
    if (!name.empty()) settings.HiddenNames.push_back(std::move(name));
  } else if (IsKeyword(keyword, "JSON")) {
    settings.WebJsonPath = WordView(line, 2);
  } else if (IsKeyword(keyword, "TASK")) {
    settings.TaskCount = static_cast<std::uint8_t>(static_cast<std::uint32_t>(NumberValue(WordView(line, 2))) & 0xFFu);
  } else {
    return false;
  }
  return true;
}

void NamesFromUtf8(Settings& settings) {
  settings.BoxName = Utf8ToCp437(settings.BoxName);
  settings.SysopName = Utf8ToCp437(settings.SysopName);
  for (ShortText& name : settings.HiddenNames) name = Utf8ToCp437(name);
}

std::string PathReason(std::string_view reason, bool lineWentOn) {
  std::string shown(reason);
  if (lineWentOn) shown += " (a path cannot hold blanks: the words after it on its line are no part of it)";
  return shown;
}

std::string FindConfigName(Platform& platform) {
  // The exact name is found without reading the whole directory.
  if (platform.LinkStatus(kConfigName)) return std::string(kConfigName);
  std::optional<std::vector<std::string>> names = platform.ListDirectory(".");
  // Without a listing the exact name goes back, and the caller's lookup of it decides what is
  // reported.
  if (!names) return std::string(kConfigName);
  auto sameIgnoringCase = [](const std::string& candidate) { return UpperText(candidate) == kConfigName; };
  // The whole list is searched for the exact name first, so that a korven.cfg listed earlier does
  // not win over KORVEN.CFG.
  if (std::find(names->begin(), names->end(), kConfigName) != names->end()) return std::string(kConfigName);
  auto found = std::find_if(names->begin(), names->end(), sameIgnoringCase);
  return found != names->end() ? *found : std::string(kConfigName);
}

Settings ReadSettingsOrEnd(Platform& platform, bool useEnglish) {
  std::string name = FindConfigName(platform);
  // Only read: a KORVEN.CFG that the board's user may not rewrite is the safer one.
  BoardFile config = FindBoardFile(platform, name, true);
  auto notFound = [&](const BoardFile& why) {
    ShowMessage(platform, Message::CfgNotFound, useEnglish);
    platform.ConsoleLineOrEnd("");
    ShowMessage(platform, Message::Halted, useEnglish);
    Explain(platform, why);
    platform.EndRun(0);
  };
  if (!config.Place) notFound(config);
  const Location& place = *config.Place;
  if (!place.Found) notFound(BoardFile{{}, Operation::Open, place.Path, std::strerror(ENOENT), ENOENT});
  if (!place.Found->IsRegular()) notFound(BoardFile{{}, Operation::Open, place.Path, "is not a regular file", EINVAL});
  if (MayBePlantedLink(platform, place)) {
    notFound(BoardFile{{}, Operation::Open, place.Path, "has other names (hard links) in a folder that others may write", EPERM});
  }

  Settings settings;
  settings.ConfigName = name;
  settings.ConfigFile = place.Found;
  File file;
  {
    InFolder in(platform, place);
    // The file looked at, and no other: a pipe put in its place since could hold the
    // run forever, another file would be read in its stead.
    file = platform.OpenLookedAt(place.Name, *place.Found, Platform::LookedAtUse::Read);
    if (!file.IsOpen()) {
      int error = errno;
      const std::string reason = error == EINVAL   ? "is not a regular file"
                                 : error == EAGAIN ? "was replaced by another file while the run looked at it"
                                                   : std::strerror(error);
      notFound(BoardFile{{}, Operation::Open, place.Path, reason, error});
    }
  }
  TextLineReader reader(platform, file);
  const bool marked = reader.SkipByteOrderMark();
  std::string line;
  std::size_t lineNumber = 0;
  do {
    reader.ReadLineInto(line);
    ++lineNumber;
    if (!ApplySettingsLine(settings, line)) {
      platform.CloseOrEnd(file);
      ShowMessage(platform, Message::CfgError, useEnglish);
      platform.ConsoleLineOrEnd("");
      platform.ConsoleLineOrEnd(std::string(MessageText(Message::CfgLine, useEnglish)) + line);
      platform.ExplainOnErrorOutput(Operation::Read, place.Path,
                                    "line " + std::to_string(lineNumber) + ": unknown keyword \"" +
                                        QuotedPath(WordView(line, 1)) + "\"");
      platform.EndRun(0);
    }
  } while (!reader.AtEnd());
  platform.CloseOrEnd(file);
  // Whether the file is UTF-8 is known once all of it has been read: the names are
  // turned into the board's characters then.
  if (marked || (reader.WellFormedUtf8() && reader.HadHighByte())) NamesFromUtf8(settings);
  return settings;
}

}  // namespace korven
