// SPDX-License-Identifier: MIT
// The last-callers list: the newest calls (at most 20), newest first, one coloured line
// each with name, log-in date and time, log-off time, kilobytes down and up, and task.
// Calls of the callers that KORVEN.CFG hides (HIDE) are left out; the list then reaches
// further back into the log, and its positions and colours run over the lines shown.
#pragma once

#include <array>
#include <cstdint>
#include <span>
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
// CallerLine appended to out.
void AppendCallerLine(std::string& out, const CallerRecord& record);

// True when the caller's name as the list shows it (up to its first NUL), its words
// joined by single blanks, is one of the hidden names, with the letters a to z compared
// in either case.
bool IsHiddenCall(const CallerRecord& record, std::span<const ShortText> hiddenNames);

constexpr std::size_t kListedCalls = 20;

// The calls the list shows, as the records' places in the log: newest first, at most
// 20, the calls of the hidden names left out.
struct ListedCalls {
  std::array<std::size_t, kListedCalls> Index{};
  std::size_t Count = 0;
  std::span<const std::size_t> Indexes() const { return {Index.data(), Count}; }
};
ListedCalls ListedCallsOf(const CallerLog& log, std::span<const ShortText> hiddenNames);

// The whole display file, without the calls of the hidden names.
std::string LastCallersFile(const CallerLog& log, std::string_view boxName,
                            std::span<const ShortText> hiddenNames = {});
// The whole display file of these calls.
std::string LastCallersFile(const CallerLog& log, std::string_view boxName, const ListedCalls& listed);

}  // namespace korven
