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

// The first 255 bytes: what a ShortText holds of the text.
std::string_view Cut(std::string_view text) { return text.substr(0, std::min(text.size(), kShortTextLimit)); }

// Walks the words of a text's first 255 bytes where they lie.
class Words {
 public:
  explicit Words(std::string_view text) : next_(text.data()), end_(text.data() + Cut(text).size()) { SkipBlanks(); }
  bool AtEnd() const { return next_ == end_; }
  // The next word; only when not AtEnd.
  std::string_view Next() {
    const char* word = next_;
    while (next_ != end_ && *next_ != kBlank) ++next_;
    std::string_view found(word, static_cast<std::size_t>(next_ - word));
    SkipBlanks();
    return found;
  }

 private:
  void SkipBlanks() {
    while (next_ != end_ && *next_ == kBlank) ++next_;
  }
  const char* next_;
  const char* end_;
};
}  // namespace

ShortText Short(std::string_view text) { return ShortText(Cut(text)); }

ShortText TrimLeft(std::string_view text) {
  text = Cut(text);
  std::size_t first = text.find_first_not_of(kBlank);
  return first == std::string_view::npos ? ShortText() : ShortText(text.substr(first));
}

std::string_view WordView(std::string_view text, std::uint8_t n) {
  Words words(text);
  for (std::uint8_t number = 1; !words.AtEnd(); ++number) {
    std::string_view word = words.Next();
    if (number == n) return word;
  }
  return {};
}

ShortText WordAt(std::string_view text, std::uint8_t n) { return ShortText(WordView(text, n)); }

std::uint16_t WordCount(std::string_view text) {
  text = Cut(text);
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
  // Word `first` as it is, each later one after a blank; with first = 0 (no such word)
  // every word has its blank. The text only grows, so keeping 255 bytes once at the
  // end keeps what keeping them after every word would.
  ShortText value;
  Words words(text);
  for (unsigned number = 1; !words.AtEnd(); ++number) {
    std::string_view word = words.Next();
    if (number < first) continue;
    if (number != first) value.push_back(kBlank);
    value.append(word);
  }
  if (value.size() > kShortTextLimit) value.resize(kShortTextLimit);
  return value;
}

ShortText UpperText(std::string_view text) {
  ShortText result = Short(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return result;
}

void AppendCenterText(std::string& out, std::string_view text, std::uint8_t width) {
  text = Cut(text);
  if (text.size() >= width) {
    out.append(text);
    return;
  }
  // Both fills with the text stay within width, which is below 256: nothing to cut.
  std::size_t difference = width - text.size();
  out.append(std::min(difference / 2, kCenterFill), kBlank);
  out.append(text);
  out.append(std::min(difference - difference / 2, kCenterFill), kBlank);
}

ShortText CenterText(std::string_view text, std::uint8_t width) {
  ShortText result;
  AppendCenterText(result, text, width);
  return result;
}

void AppendPadText(std::string& out, std::string_view text, std::uint8_t width) {
  text = Cut(text);
  if (text.size() >= width) {
    out.append(text.substr(0, width));
    return;
  }
  // The text and its fill stay within width, which is below 256: nothing to cut.
  out.append(text);
  out.append(std::min(width - text.size(), kPadFill), kBlank);
}

ShortText PadText(std::string_view text, std::uint8_t width) {
  ShortText result;
  AppendPadText(result, text, width);
  return result;
}

void AppendRightAlign(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), kBlank);
  out.append(text);
}

std::string RightAlign(std::string_view text, std::size_t width) {
  std::string result;
  AppendRightAlign(result, text, width);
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
