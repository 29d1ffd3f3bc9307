// SPDX-License-Identifier: MIT
#include "config/new_names.h"

namespace korven {

namespace {

constexpr std::string_view kPrefix = "KRV";
constexpr std::size_t kPlaces = 5;

}  // namespace

std::string NewFileName(std::uint32_t number, std::string_view characters, std::string_view extension) {
  std::string name(kPrefix);
  name.append(kPlaces, characters[0]);
  for (std::size_t at = kPrefix.size() + kPlaces; at-- > kPrefix.size();) {
    name[at] = characters[number % characters.size()];
    number /= static_cast<std::uint32_t>(characters.size());
  }
  name += '.';
  name += extension;
  return name;
}

bool IsNewFileName(std::string_view name, std::string_view characters, std::string_view extension) {
  const std::size_t dot = kPrefix.size() + kPlaces;
  return name.size() == dot + 1 + extension.size() && name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(kPrefix.size(), kPlaces).find_first_not_of(characters) == std::string_view::npos && name[dot] == '.' &&
         name.substr(dot + 1) == extension;
}

}  // namespace korven
