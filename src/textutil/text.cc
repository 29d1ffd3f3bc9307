// SPDX-License-Identifier: MIT
#include "textutil/text.h"

#include <algorithm>
#include <limits>

namespace korven {

namespace {
constexpr char kBlank = ' ';
// The fills that bound how many blanks one call of CenterText (a side) or PadText adds.
// 78 is the width of the screen's title box and list line, so a centred text never
// needs more on a side. 43 is the fill the DOS program padded from: wider than any
// field it pads (30 at most), and kept so that a wider pad comes out as it did there.
constexpr std::size_t kCenterFill = 78;
constexpr std::size_t kPadFill = 43;
}  // namespace

ShortText Short(std::string_view text) { return ShortText(text.substr(0, std::min(text.size(), kShortTextLimit))); }

ShortText TrimLeft(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kShortTextLimit));
  std::size_t first = text.find_first_not_of(kBlank);
  return first == std::string_view::npos ? ShortText() : ShortText(text.substr(first));
}

ShortText WordAt(std::string_view text, std::uint8_t n) {
  ShortText trimmed = TrimLeft(text);
  std::string_view rest = trimmed;
  std::uint8_t number = 0;
  while (!rest.empty()) {
    std::size_t end = std::min(rest.find(kBlank), rest.size());
    if (++number == n) return ShortText(rest.substr(0, end));
    rest.remove_prefix(end);
    std::size_t next = rest.find_first_not_of(kBlank);
    rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
  }
  return {};
}

std::uint16_t WordCount(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kShortTextLimit));
  std::uint16_t count = 0;
  bool inWord = false;
  for (char c : text) {
    if (c == kBlank) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++count;
    }
  }
  return count;
}

ShortText WordsJoined(std::string_view text, std::uint8_t first) {
  ShortText value = WordAt(text, first);
  std::uint16_t count = WordCount(text);
  for (std::uint16_t i = static_cast<std::uint16_t>(first + 1u); i <= count; ++i) {
    value = Short(value + " " + WordAt(text, static_cast<std::uint8_t>(i)));
  }
  return value;
}

ShortText UpperText(std::string_view text) {
  ShortText result = Short(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return result;
}

ShortText CenterText(std::string_view text, std::uint8_t width) {
  text = text.substr(0, std::min(text.size(), kShortTextLimit));
  if (text.size() >= width) return ShortText(text);
  std::size_t difference = width - text.size();
  std::size_t left = std::min(difference / 2, kCenterFill);
  std::size_t right = std::min(difference - difference / 2, kCenterFill);
  return Short(std::string(left, kBlank).append(text).append(right, kBlank));
}

ShortText PadText(std::string_view text, std::uint8_t width) {
  text = text.substr(0, std::min(text.size(), kShortTextLimit));
  if (text.size() >= width) return ShortText(text.substr(0, width));
  return Short(ShortText(text).append(std::min(width - text.size(), kPadFill), kBlank));
}

std::string RightAlign(std::string_view text, std::size_t width) {
  std::string result;
  if (text.size() < width) result.assign(width - text.size(), kBlank);
  result.append(text);
  return result;
}

std::int32_t NumberValue(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  int base = 10;
  if (!word.empty() && word.front() == '$') {
    base = 16;
    word.remove_prefix(1);
  }
  if (word.empty()) return 0;
  // The magnitude may reach 2^31 only for a negative number.
  const std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
  std::int64_t magnitude = 0;
  for (char c : word) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return 0;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace korven
