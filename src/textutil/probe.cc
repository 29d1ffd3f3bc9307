/*
 * Forwards to the platform's probe and returns its answer unchanged.
 */
#include "textutil/probe.h"

namespace korven {

bool CanOpen(Platform& platform, std::string_view path, bool forWriting) { return platform.Probe(path, forWriting); }

}  // namespace korven
