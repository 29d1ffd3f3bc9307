// SPDX-License-Identifier: MIT
#include "config/user_database.h"

#include <algorithm>
#include <string>

namespace korven {

namespace {

// The line's fields between colons.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t colon = line.find(':');
    fields.push_back(line.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    line.remove_prefix(colon + 1);
  }
}

// A number of decimal digits only that fits in 32 bits; nullopt for anything else.
std::optional<std::uint32_t> IdOf(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Calls the function with each line that is an entry: not empty, no comment, not of
// the NIS forms.
template <typename Function>
void EachEntry(std::string_view text, Function&& function) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || line.front() == '+' || line.front() == '-') continue;
    if (!function(Fields(line))) return;
  }
}

}  // namespace

std::optional<std::vector<std::uint32_t>> GroupsInUserDatabase(std::string_view passwd, std::string_view group,
                                                               std::uint32_t user) {
  std::optional<std::string_view> name;
  std::uint32_t own = 0;
  EachEntry(passwd, [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 4 || fields[0].empty() || IdOf(fields[2]) != user) return true;
    const std::optional<std::uint32_t> gid = IdOf(fields[3]);
    if (!gid) return true;
    name = fields[0];
    own = *gid;
    return false;
  });
  if (!name) return std::nullopt;
  std::vector<std::uint32_t> groups{own};
  EachEntry(group, [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 4) return true;
    const std::optional<std::uint32_t> gid = IdOf(fields[2]);
    if (!gid || std::find(groups.begin(), groups.end(), *gid) != groups.end()) return true;
    std::string_view members = fields[3];
    for (;;) {
      const std::size_t comma = members.find(',');
      if (members.substr(0, comma) == *name) {
        groups.push_back(*gid);
        break;
      }
      if (comma == std::string_view::npos) break;
      members.remove_prefix(comma + 1);
    }
    return true;
  });
  return groups;
}

std::optional<std::vector<std::uint32_t>> GroupsOfUser(const Platform& platform, std::uint32_t user) {
  const std::optional<UserDatabaseText> text = platform.UserDatabase();
  if (!text) return std::nullopt;
  return GroupsInUserDatabase(text->Users, text->Groups, user);
}

std::optional<bool> InGroup(const Platform& platform, std::uint32_t user, std::uint32_t group) {
  if (user == platform.ActingUser()) {
    if (const std::optional<bool> held = platform.HoldsGroup(group)) return held;
  }
  const std::optional<std::vector<std::uint32_t>> groups = GroupsOfUser(platform, user);
  if (!groups) return std::nullopt;
  return std::find(groups->begin(), groups->end(), group) != groups->end();
}

}  // namespace korven
