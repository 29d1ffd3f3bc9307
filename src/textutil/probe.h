// The file access probe: can a file be opened (read and write access) or created?
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace korven {

// Opens or creates the file and closes it at once. A probe for writing leaves an
// empty file behind. Never reports and never ends the run; an empty path (a standard
// stream) passes without touching any file.
bool CanOpen(Platform& platform, std::string_view path, bool forWriting);

}  // namespace korven
