// SPDX-License-Identifier: MIT
// The two requests that are not a run of KORVEN: its usage and its version.
#pragma once

#include <span>
#include <string_view>

#include "platform/platform.h"

namespace korven {

// The line under the version of every program; LICENSE holds it with the licence.
inline constexpr std::string_view kCopyright = "Copyright (c) 2026 The KORVEN authors";
// The line under it: the licence, by the name LICENSE gives it in its first line.
inline constexpr std::string_view kLicenceLine =
    "MIT License: free to use, change and pass on; there is NO WARRANTY, to the extent permitted by law.";

// When the only argument is exactly "--help" or "--version", shows the usage or the
// version (with the copyright and licence lines) on the console and returns true; it reads and writes no file. Every other
// command line is a run (any argument selecting the English texts): false.
bool ShowsUsageOrVersion(Platform& platform, std::span<const std::string_view> arguments);

}  // namespace korven
