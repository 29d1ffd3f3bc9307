// SPDX-License-Identifier: MIT
// The console on a POSIX system: whether the standard output is a terminal.
#include <unistd.h>

#include "platform/system.h"

namespace korven::system {

bool IsTerminal(int descriptor) { return ::isatty(descriptor) == 1; }

}  // namespace korven::system
