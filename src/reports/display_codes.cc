// SPDX-License-Identifier: MIT
#include "reports/display_codes.h"

#include <algorithm>
#include <array>

#include "textutil/text.h"

namespace korven {

namespace {

// The clear code has to come before the line end: after it, the next screen line would be cleared
// instead.
void AppendLineEnd(std::string& out) {
  out += kClearEol;
  out += kLineEnd;
}

// One corner, 76 horizontal bars and the other corner make the 78 columns.
void AppendFrameLine(std::string& out, char left, char right) {
  AppendAttrPrefix(out, attribute::kTitle);
  out.push_back(left);
  out.append(kTitleWidth, glyph::kHorizontal);
  out.push_back(right);
  AppendLineEnd(out);
}
}  // namespace

void AppendAttrPrefix(std::string& out, std::uint8_t attribute) {
  char code[kAttrPrefixLength];
  PutAttrPrefix(code, attribute);
  out.append(code, sizeof code);
}

std::string AttrPrefix(std::uint8_t attribute) {
  std::string code;
  AppendAttrPrefix(code, attribute);
  return code;
}

void WriteTitleBlock(std::string& out, std::string_view titlePrefix, std::string_view boxName) {
  // The title is a ShortText: its first 255 bytes, gathered on the stack.
  std::array<char, kShortTextLimit> title;
  std::size_t length = 0;
  for (std::string_view part : {titlePrefix, boxName, kMakerCredit}) {
    // Each part takes only the room left: a prefix of 200 bytes and a box name of 100 give 200 and
    // 55, and the credit then adds nothing.
    const std::size_t taken = std::min(part.size(), title.size() - length);
    std::copy_n(part.data(), taken, title.data() + length);
    length += taken;
  }
  // Only the title block's own first byte is written here; the file's opening byte must already be
  // in out.
  out.push_back(kTitleOpeningByte);
  AppendFrameLine(out, glyph::kTopLeft, glyph::kTopRight);
  AppendAttrPrefix(out, attribute::kTitle);
  out.push_back(glyph::kVertical);
  // The title goes in by its counted length, since the array has no terminator.
  AppendCenterText(out, std::string_view(title.data(), length), static_cast<std::uint8_t>(kTitleWidth));
  out.push_back(glyph::kVertical);
  AppendLineEnd(out);
  AppendFrameLine(out, glyph::kBottomLeft, glyph::kBottomRight);
}

}  // namespace korven
