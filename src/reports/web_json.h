// SPDX-License-Identifier: MIT
// The JSON file for the web (KORVEN.CFG's JSON): the calls the last-callers list shows
// and the reported day's load, for a board's web page to read without the display
// files' colour codes. UTF-8, compact, one line:
//
//   {"board":B,"day":"YYYY-MM-DD","lines":L,"load":[24 minutes],"calls":[C,...]}
//   C = {"name":N,"login":"YYYY-MM-DDTHH:MM","logoff":"...","down_kb":D,"up_kb":U,"line":T}
#pragma once

#include <string>
#include <string_view>

#include "callerlog/caller_log.h"
#include "platform/platform.h"
#include "reports/last_callers.h"
#include "reports/load_statistic.h"

namespace korven {

// Appends a CP437 text as a JSON string, quotes included: each byte as the character it
// stands for in text (Cp437Character), `"` and `\` escaped, the control characters
// below U+0020 as \b \f \n \r \t or \u00xx, everything else (DEL too) as UTF-8.
void AppendJsonString(std::string& out, std::string_view cp437);

// The whole JSON file: the board's name, the reported day, the number of lines, the
// minutes per hour of the reported day and the listed calls of the log, in the list's
// order.
std::string WebJsonFile(const CallerLog& log, const ListedCalls& listed, const HourMinutes& minutes,
                        std::string_view boxName, const Date& reportedDay, std::uint8_t taskCount);

}  // namespace korven
