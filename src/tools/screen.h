// The caller's screen: what the board shows for a display file, as a grid of 80-column
// rows of CP437 glyphs with DOS colour attributes.
//
//   0x16 0x01 a       attribute a (bit 7 masked off); 0x10 escapes: the next byte is a
//   0x16 0x07         clear to the end of the line
//   0x0C              clear the screen
//   0x0B              switches off the board's "more" prompt; shows nothing
//   0x01              the board's "Press ENTER to continue" prompt; shown as a marker
//   CR, LF            to column 1, to the next row
// Any other control byte, an unknown 0x16 code included, is shown as its CP437 glyph.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

constexpr std::size_t kScreenColumns = 80;
constexpr std::uint8_t kDefaultAttribute = 0x07;
constexpr std::string_view kEnterPrompt = "[Press ENTER to continue]";

struct ScreenCell {
  char32_t Glyph = U' ';
  std::uint8_t Attribute = kDefaultAttribute;
  bool Written = false;  // false where nothing has been drawn
};

struct Screen {
  std::vector<std::vector<ScreenCell>> Rows;  // each kScreenColumns wide
  // Codes that are not part of the board's display language, as shown.
  std::size_t UnknownCodes = 0;

  // The glyphs of a row from column `from` (1-based), as UTF-8, `count` columns long.
  std::string Text(std::size_t row, std::size_t from, std::size_t count) const;
  std::uint8_t AttributeAt(std::size_t row, std::size_t column) const;  // 1-based column
};

// Renders a display file's bytes as the board shows them.
Screen RenderDisplayFile(std::string_view bytes);

// The screen as terminal text: UTF-8 with ANSI colour codes (none when colour is false).
std::string ScreenAsTerminal(const Screen& screen, bool colour);

// The screen as a standalone HTML page: 80 columns of monospace cells in the 16 colours.
std::string ScreenAsHtml(const Screen& screen, std::string_view title);

}  // namespace korven
