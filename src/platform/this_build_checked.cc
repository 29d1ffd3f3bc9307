// SPDX-License-Identifier: MIT
#include "platform/profile.h"

namespace korven {
BuildProfile ThisBuild() { return CheckedBuild(); }
}  // namespace korven
