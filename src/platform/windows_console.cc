// SPDX-License-Identifier: MIT
// The console on Windows. The common part converts KORVEN's CP437 texts to UTF-8 for
// a terminal in a UTF-8 locale; on Windows the console's own code page decides instead,
// when the bytes are written (windows.cc): code page 437 takes them as they are,
// any other gets them in UTF-16. So the common part is never asked to convert here.
#include "platform/system.h"

namespace korven::system {

bool IsTerminal(int descriptor) {
  (void)descriptor;
  return false;
}

}  // namespace korven::system
