// SPDX-License-Identifier: MIT
// The groups a user is in, by the system's own files of users and groups (the text of
// /etc/passwd and /etc/group). The programs are linked statically, and a static C
// library that asks the name service for a user (getpwuid_r, getgrouplist) loads the
// shared modules /etc/nsswitch.conf names into itself: the link warns of it, and a user
// that only such a module knows ends the run with a crash. So their text (Platform::UserDatabase) is read here,
// as the name service's own "files" source reads them; a user that only another source
// knows has no entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korven {

// The user's groups: its own group (passwd's) first, then each group that lists it as a
// member, in the group file's order, each once. nullopt when the passwd text has no
// entry for the user. Lines of the old NIS forms ("+", "-") and comments are passed
// over; of two entries for one user the first counts, as the system's own lookup does.
std::optional<std::vector<std::uint32_t>> GroupsInUserDatabase(std::string_view passwd, std::string_view group,
                                                               std::uint32_t user);
// The same of the files the system has (none on Windows).
std::optional<std::vector<std::uint32_t>> GroupsOfUser(const Platform& platform, std::uint32_t user);
// Whether the user is in the group: the run's own user by the groups the process holds,
// anyone else by the user database; nullopt when nobody can tell.
std::optional<bool> InGroup(const Platform& platform, std::uint32_t user, std::uint32_t group);

}  // namespace korven
