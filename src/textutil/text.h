// SPDX-License-Identifier: MIT
// Text helpers on ShortText: word splitting, upper-casing, trimming, centring and
// fitting a text to a column. Pure functions; a blank is the space character alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korven {

// A text of at most 255 bytes of code page 437.
using ShortText = std::string;
constexpr std::size_t kShortTextLimit = 255;

// The first 255 bytes of a text: what every ShortText assignment keeps.
ShortText Short(std::string_view text);

// The text from its first character that is not a blank; trailing blanks stay.
ShortText TrimLeft(std::string_view text);
// Word n (counted from 1) of the text; empty for n = 0 or past the last word.
ShortText WordAt(std::string_view text, std::uint8_t n);
// WordAt as a view of the text itself, so that a caller that only looks at the word
// builds nothing.
std::string_view WordView(std::string_view text, std::uint8_t n);
std::uint16_t WordCount(std::string_view text);
// Words first to the last, joined by single blanks: no blank at either end.
ShortText WordsJoined(std::string_view text, std::uint8_t first);
// Replaces a to z by A to Z and nothing else.
ShortText UpperText(std::string_view text);
// The text centred in width: the odd blank goes right, at most 78 blanks a side, and a
// text of width characters or more comes back unchanged.
ShortText CenterText(std::string_view text, std::uint8_t width);
// The text cut to width, or followed by blanks up to width (at most 43 blanks).
ShortText PadText(std::string_view text, std::uint8_t width);
// The text after blanks that make it width long; a longer text is not cut.
std::string RightAlign(std::string_view text, std::size_t width);

// CenterText, PadText and RightAlign appended to out, with no text built in between:
// the display files are written field by field into one string.
void AppendCenterText(std::string& out, std::string_view text, std::uint8_t width);
void AppendPadText(std::string& out, std::string_view text, std::uint8_t width);
void AppendRightAlign(std::string& out, std::string_view text, std::size_t width);

// Reads a whole word as a signed 32-bit number: optional + or -, then decimal digits
// or $ and hexadecimal digits. An invalid word, or one out of range, gives 0.
std::int32_t NumberValue(std::string_view word);

}  // namespace korven
