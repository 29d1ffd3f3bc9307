// SPDX-License-Identifier: MIT
// The two builds of KORVEN differ only in this profile: how much of a path is used,
// and whether a failed file or console operation ends the run.
#pragma once

#include <cstddef>
#include <string_view>

namespace korven {

struct BuildProfile {
  std::string_view Name;   // program name shown in error lines
  std::size_t PathLimit;   // characters of a path used to open, create or delete a file
  bool Checked;            // every file and console operation ends the run on failure
};

// The OS/2 build's rules, which are this host's native rules: whole paths, all checked.
BuildProfile CheckedBuild();
// The DOS build's rules: paths cut to 79 characters, failures passed over.
BuildProfile DosBuild();
// The profile of the executable being run; each executable links exactly one definition.
BuildProfile ThisBuild();

}  // namespace korven
