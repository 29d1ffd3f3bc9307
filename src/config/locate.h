// SPDX-License-Identifier: MIT
// Following a path in folders that others may write, by the rules of Location
// (platform/paths.h), over the platform's steps: one component at a time, each folder
// opened without following a link in its place, and a symbolic link followed only when
// it is root's or the acting user's.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace korven {

// Follows a path ("" has no location) from the working directory, or from the root when
// it is absolute. Not an operation of the run: the caller reports what it could not follow.
Located Locate(Platform& platform, std::string_view path);

}  // namespace korven
