// SPDX-License-Identifier: MIT
// What both display files share at byte level: CP437 text with AVATAR display codes,
// CR LF line ends, the opening byte 0x0C, a framed title block and the trailer.
//
//   0x16 0x01 0x10 attr  set the attribute (every attribute KORVEN writes has bit 7 set)
//   0x16 0x07            clear to the end of the screen line
//   0x0C                 first byte of every display file
//   0x0B                 first byte of the title block
//   0x16 0x01 0x10 0x8F 0x01   the trailer: the last five bytes, no line end
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "textutil/text.h"

namespace korven {

constexpr std::string_view kClearEol = "\x16\x07";
constexpr std::string_view kLineEnd = "\r\n";
constexpr char kOpeningByte = '\x0C';
constexpr char kTitleOpeningByte = '\x0B';
constexpr std::string_view kFileTrailer = "\x16\x01\x10\x8F\x01";

// The maker's credit text that closes every title.
constexpr std::string_view kMakerCredit = " by KORVEN for Maximus";

namespace attribute {
constexpr std::uint8_t kTitle = 0xB5;
constexpr std::uint8_t kRowLabel = 0xCB;
constexpr std::uint8_t kEmptyCell = 0x95;  // also every column separator
constexpr std::uint8_t kAxis = 0x93;
constexpr std::uint8_t kLegend = 0xB1;
constexpr std::uint8_t kListHeader = 0x82;
}  // namespace attribute

namespace glyph {
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';
constexpr char kFullBlock = '\xDB';
constexpr char kLightShade = '\xB0';
}  // namespace glyph

// The code that sets an attribute: 0x16 0x01 0x10 and the attribute byte.
std::string AttrPrefix(std::uint8_t attribute);
constexpr std::size_t kAttrPrefixLength = 4;
// AttrPrefix appended to out.
void AppendAttrPrefix(std::string& out, std::uint8_t attribute);
// AttrPrefix written at `to`; returns the byte after it.
constexpr char* PutAttrPrefix(char* to, std::uint8_t attribute) {
  to[0] = '\x16';
  to[1] = '\x01';
  to[2] = '\x10';
  to[3] = static_cast<char>(attribute);
  return to + kAttrPrefixLength;
}

// The width inside the title box's bars.
constexpr std::size_t kTitleWidth = 76;
// The most bytes the title block takes: the title line holds at most the 255 bytes of
// a title that fills more than the box.
constexpr std::size_t kTitleBlockRoom =
    1 + 3 * (kAttrPrefixLength + 2 + kClearEol.size() + kLineEnd.size()) + 2 * kTitleWidth + kShortTextLimit;

// Appends the title block: 0x0B and a box of three lines, 78 columns wide, around
// titlePrefix + boxName + the maker's credit centred in 76 columns.
void WriteTitleBlock(std::string& out, std::string_view titlePrefix, std::string_view boxName);

}  // namespace korven
