// SPDX-License-Identifier: MIT
#include "reports/display_codes.h"

#include "textutil/text.h"

namespace korven {

namespace {
constexpr std::uint8_t kTitleWidth = 76;

void AppendTitleLine(std::string& out, std::string_view inner) {
  out += AttrPrefix(attribute::kTitle);
  out += inner;
  out += kClearEol;
  out += kLineEnd;
}
}  // namespace

std::string AttrPrefix(std::uint8_t attribute) {
  std::string code = "\x16\x01\x10";
  code.push_back(static_cast<char>(attribute));
  return code;
}

void WriteTitleBlock(std::string& out, std::string_view titlePrefix, std::string_view boxName) {
  ShortText title = Short(std::string(titlePrefix).append(boxName).append(kMakerCredit));
  std::string frame(kTitleWidth, glyph::kHorizontal);
  out.push_back(kTitleOpeningByte);
  AppendTitleLine(out, glyph::kTopLeft + frame + glyph::kTopRight);
  AppendTitleLine(out, glyph::kVertical + CenterText(title, kTitleWidth) + glyph::kVertical);
  AppendTitleLine(out, glyph::kBottomLeft + frame + glyph::kBottomRight);
}

}  // namespace korven
