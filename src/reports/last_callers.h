// The last-callers list: the newest calls (at most 20), newest first, one coloured line
// each with name, log-in date and time, log-off time, kilobytes down and up, and task.
#pragma once

#include <cstdint>
#include <string>

#include "callerlog/caller_log.h"
#include "config/settings.h"
#include "platform/platform.h"

namespace korven {

constexpr std::string_view kLastCallersTitle = "Wendelbar LastCallerStats for ";
constexpr std::string_view kListHeader =
    "Pos Name:                          CallIn:             LogOff:    Down  Up Task";

// "2Mb" above 1023 kilobytes, else "999Kb".
std::string SizeText(std::uint16_t kilobytes);

// One list line from the name column to its line end.
std::string CallerLine(CallerRecord record);

// The whole display file.
std::string LastCallersFile(const CallerLog& log, std::string_view boxName);

// True when the oldest record logged in two or more days before today.
bool LoadStatisticDue(const CallerLog& log, std::uint16_t todayNumber);

// Writes the load statistic first when it is due, then the last-callers list.
void WriteLastCallers(Platform& platform, const Settings& settings, const CallerLog& log, const Date& today,
                      std::uint16_t todayNumber, bool useEnglish);

}  // namespace korven
