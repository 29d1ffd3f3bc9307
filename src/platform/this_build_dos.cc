// SPDX-License-Identifier: MIT
#include "platform/profile.h"

namespace korven {
BuildProfile ThisBuild() { return DosBuild(); }
}  // namespace korven
