// SPDX-License-Identifier: MIT
#include "config/settings.h"

#include <algorithm>
#include <utility>

#include "config/text_lines.h"
#include "console/messages.h"
#include "platform/platform.h"

namespace korven {

bool ApplySettingsLine(Settings& settings, std::string_view line) {
  ShortText keyword = UpperText(WordAt(line, 1));
  if (keyword.empty() || keyword == ";") return true;
  if (keyword == "SYSOP") {
    settings.SysopName = WordsJoined(line, 2);
  } else if (keyword == "BOXNAME") {
    settings.BoxName = WordsJoined(line, 2);
  } else if (keyword == "CALLER") {
    settings.CallerLogPath = WordAt(line, 2);
  } else if (keyword == "LASTCALL") {
    settings.LastCallPath = WordAt(line, 2);
  } else if (keyword == "AUSLAST") {
    settings.LoadStatPath = WordAt(line, 2);
  } else if (keyword == "HIDE") {
    ShortText name = WordsJoined(line, 2);
    if (!name.empty()) settings.HiddenNames.push_back(std::move(name));
  } else if (keyword == "TASK") {
    settings.TaskCount = static_cast<std::uint8_t>(static_cast<std::uint32_t>(NumberValue(WordAt(line, 2))) & 0xFFu);
  } else {
    return false;
  }
  return true;
}

std::string FindConfigName(Platform& platform) {
  // The exact name is found without reading the whole directory.
  if (platform.LinkStatus(kConfigName, OnFailure::Quietly)) return std::string(kConfigName);
  std::optional<std::vector<std::string>> names = platform.ListDirectory(".");
  if (!names) return std::string(kConfigName);
  auto sameIgnoringCase = [](const std::string& candidate) { return UpperText(candidate) == kConfigName; };
  if (std::find(names->begin(), names->end(), kConfigName) != names->end()) return std::string(kConfigName);
  auto found = std::find_if(names->begin(), names->end(), sameIgnoringCase);
  return found != names->end() ? *found : std::string(kConfigName);
}

Settings ReadSettings(Platform& platform, bool useEnglish) {
  std::string name = FindConfigName(platform);
  if (!CanOpen(platform, name, false)) HaltWith(platform, Message::CfgNotFound, useEnglish);

  Settings settings;
  settings.ConfigName = name;
  File file = platform.OpenForReading(name, OnFailure::EndInEveryBuild);
  TextLineReader reader(platform, file);
  do {
    std::string line = reader.ReadLine();
    if (!ApplySettingsLine(settings, line)) {
      platform.Close(file);
      ShowMessage(platform, Message::CfgError, useEnglish);
      platform.ConsoleLine("");
      platform.ConsoleLine(std::string(MessageText(Message::CfgLine, useEnglish)) + line);
      platform.EndRun(0);
    }
  } while (!reader.AtEnd());
  platform.Close(file);
  return settings;
}

void ProbeDisplayFiles(Platform& platform, const Settings& settings, bool useEnglish) {
  // The probe empties a display file. A display path that names the caller log or this
  // KORVEN.CFG, under any spelling or link, would empty the board's history or the
  // settings, so that file counts as one that cannot be written.
  auto writable = [&](std::string_view path) {
    return !platform.SameExistingFile(path, settings.CallerLogPath) &&
           !platform.SameExistingFile(path, settings.ConfigName) && CanOpen(platform, path, true);
  };
  if (!writable(settings.LoadStatPath)) HaltWith(platform, Message::LoadStatNotWritable, useEnglish);
  if (!writable(settings.LastCallPath)) HaltWith(platform, Message::LastCallNotWritable, useEnglish);
}

}  // namespace korven
