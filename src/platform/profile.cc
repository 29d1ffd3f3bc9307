// SPDX-License-Identifier: MIT
#include "platform/profile.h"

#include <limits>

namespace korven {

namespace {
// DOS keeps a path in a buffer of 80 bytes including its terminating NUL.
constexpr std::size_t kDosPathLimit = 79;
}  // namespace

BuildProfile CheckedBuild() { return {"korven", std::numeric_limits<std::size_t>::max(), true}; }
BuildProfile DosBuild() { return {"korven-dos", kDosPathLimit, false}; }

}  // namespace korven
