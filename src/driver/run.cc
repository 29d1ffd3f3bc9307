// SPDX-License-Identifier: MIT
#include "driver/run.h"

#include <algorithm>

#include "callerlog/caller_log.h"
#include "callerlog/log_files.h"
#include "callerlog/prune.h"
#include "config/settings.h"
#include "console/messages.h"
#include "driver/usage.h"
#include "platform/platform.h"
#include "reports/last_callers.h"

namespace korven {

bool UsesEnglish(std::span<const std::string_view> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](std::string_view argument) {
    return std::any_of(argument.begin(), argument.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; });
  });
}

void RunKorven(Platform& platform, std::span<const std::string_view> arguments) {
  if (ShowsUsageOrVersion(platform, arguments)) return;
  const bool useEnglish = UsesEnglish(arguments);
  ShowMessage(platform, Message::Banner, useEnglish);
  ShowMessage(platform, Message::Credit, useEnglish);
  platform.ConsoleLine("");

  const Settings settings = ReadSettings(platform, useEnglish);
  // Held to the end of the run: another KORVEN run on the same log waits for it before
  // it touches any file.
  CallerLogLock lock = LockCallerLog(platform, settings.CallerLogPath);
  ProbeDisplayFiles(platform, settings, useEnglish);
  const Date today = platform.Today();
  const std::uint16_t todayNumber = LowDayNumber(DayNumberOf(today));

  if (!CanOpen(platform, settings.CallerLogPath, false)) {
    ShowMessage(platform, Message::LogOpenError, useEnglish);
    platform.EndRun(0);
  }
  CallerLog log = LoadCallerLog(platform, settings.CallerLogPath);
  WriteLastCallers(platform, settings, log, today, todayNumber, useEnglish);
  PruneCallerLog(platform, log, todayNumber, settings.CallerLogPath);
  ReleaseCallerLog(log);
}

}  // namespace korven
