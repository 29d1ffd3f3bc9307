// SPDX-License-Identifier: MIT
// One run of KORVEN, from the banner to the rewrite of the caller log.
#pragma once

#include <span>
#include <string_view>

#include "platform/platform.h"

namespace korven {

// True when the arguments, split at every character of code 32 or less, hold a word.
bool UsesEnglish(std::span<const std::string_view> arguments);

// Runs KORVEN, or shows its usage or version instead (see driver/usage.h). Returns at
// the normal end of the run (exit code 0); every other end throws RunEnded with its
// exit code.
void RunKorven(Platform& platform, std::span<const std::string_view> arguments);

}  // namespace korven
