// SPDX-License-Identifier: MIT
#include "config/node_logs.h"

#include <algorithm>

#include "platform/paths.h"

namespace korven {

namespace {

// Where the line's number goes in the last part, and how many characters it replaces;
// npos when there is no place for it.
struct Marker {
  std::size_t At = std::string_view::npos;
  std::size_t Length = 0;
  bool Decimal = false;
};

Marker FirstMarker(std::string_view part) {
  Marker marker;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '*') return {i, 1, false};
    if (part[i] == '%' && i + 1 < part.size() && (part[i + 1] == 'k' || part[i + 1] == 'K')) {
      return {i, 2, part[i + 1] == 'k'};
    }
  }
  return marker;
}

}  // namespace

std::string_view NodeLogPart(std::string_view pattern) {
  std::size_t start = pattern.size();
  while (start > DrivePrefixLength(pattern) && !IsPathSeparator(pattern[start - 1])) --start;
  return pattern.substr(start);
}

std::string NodeLogFolder(std::string_view pattern) { return DirectoryOf(std::string(pattern)); }

bool NamesNodeLogs(std::string_view path) { return FirstMarker(NodeLogPart(path)).At != std::string_view::npos; }

std::string NodeLogName(std::string_view pattern, int line) {
  const std::string_view part = NodeLogPart(pattern);
  const Marker marker = FirstMarker(part);
  std::string name(part);
  if (marker.At == std::string_view::npos) return name;
  std::string number;
  if (marker.Decimal) {
    number = std::to_string(line);
  } else {
    constexpr std::string_view kHex = "0123456789abcdef";
    number = {kHex[(line >> 4) & 0xF], kHex[line & 0xF]};
  }
  name.replace(marker.At, marker.Length, number);
  if (part.find('.') == std::string_view::npos) name += ".bbs";
  return name;
}

}  // namespace korven
