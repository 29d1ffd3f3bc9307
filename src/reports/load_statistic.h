// SPDX-License-Identifier: MIT
// The hourly load statistic: how busy the board's lines were in each hour of the day
// before the run, as a chart of 24 columns and 20 rows of 5 % each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "callerlog/caller_log.h"
#include "config/settings.h"
#include "platform/platform.h"

namespace korven {

using HourMinutes = std::array<std::uint16_t, 24>;

constexpr std::string_view kLoadTitleGerman = "Wendelbar Auslaststatistik f\x81r ";
constexpr std::string_view kLoadTitleEnglish = "Wendelbar frequenzystatistic for ";

// Days from the packed date to today: 0 today, 1 the reported day, negative later.
std::int32_t AgeOf(PackedDate date, const Date& today);

// The first record whose call ended on the reported day or later; none when the log
// is too old.
std::optional<std::size_t> FindFirstRecent(const CallerLog& log, const Date& today);

// The connected minutes per hour of the reported day, over the calls from firstRecent on.
HourMinutes SumHourMinutes(const CallerLog& log, std::size_t firstRecent, const Date& today);

// The whole display file for these minutes.
std::string LoadStatisticFile(const HourMinutes& minutes, std::uint8_t taskCount, std::string_view boxName,
                              bool useEnglish);

// True when the chart is due: the oldest record logged in two or more days before today.
bool LoadStatisticDue(const CallerLog& log, std::uint16_t todayNumber);

}  // namespace korven
