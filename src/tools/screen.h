// SPDX-License-Identifier: MIT
// The caller's screen: what the board shows for a display file, as rows of 80 cells of
// CP437 glyphs with DOS colour attributes.
//
//   0x16 0x01 a       attribute a (bit 7 dropped, as the board does: no blink); 0x10
//                     escapes: the next byte is the attribute
//   0x16 0x07         clear to the end of the line
//   0x0C              clear the screen
//   0x0B              switches off the board's "more" prompt; shows nothing
//   0x01              the board's pause: "Press ENTER to continue " in the current
//                     colour, where the board waits for the caller
//   CR, LF            to column 1, to the next row
// Any other control byte, an unknown 0x16 code included, is shown as its CP437 glyph. A
// row that reaches column 80 wraps when the next character comes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

constexpr std::size_t kScreenColumns = 80;
constexpr std::uint8_t kDefaultAttribute = 0x07;
constexpr std::string_view kEnterPrompt = "Press ENTER to continue ";

struct ScreenCell {
  char32_t Glyph = U' ';
  std::uint8_t Attribute = kDefaultAttribute;
  bool Written = false;  // false where nothing has been drawn
};

// One row of kScreenColumns cells.
using ScreenRow = std::vector<ScreenCell>;

struct Screen {
  std::vector<ScreenRow> Rows;
  // Codes that are not part of the board's display language, as shown.
  std::size_t UnknownCodes = 0;

  // The glyphs of a row from column `from` (1-based), as UTF-8, `count` columns long.
  std::string Text(std::size_t row, std::size_t from, std::size_t count) const;
  std::uint8_t AttributeAt(std::size_t row, std::size_t column) const;  // 1-based column
};

// Receives the rows of rendered screens in order, top to bottom.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;
  virtual void Row(const ScreenRow& row) = 0;
  // The rows of one screen are complete (in the rows view: one pause).
  virtual void EndScreen() = 0;
};

// The whole file as one screen that grows downwards: every row from the last clear
// screen on, up to the last row drawn. Holds one row at a time, whatever the file.
void RenderWhole(std::string_view bytes, ScreenOutput& output);

// The screens that a caller's terminal of `rows` rows shows at each pause, after the
// scrolling a terminal of that size does, each `rows` rows; at the end of the file one
// more when something was drawn after the last pause, or when there is no pause. A row
// that scrolls in is filled with the background of the current colour, as xterm, tmux
// and the Linux console fill it: its cells are not drawn, but carry that colour.
void RenderAtPauses(std::string_view bytes, std::size_t rows, ScreenOutput& output);

// The same, collected: RenderWhole as one Screen, RenderAtPauses as one Screen each.
Screen RenderDisplayFile(std::string_view bytes);
std::vector<Screen> RenderScreensAtPauses(std::string_view bytes, std::size_t rows);

// A row as terminal text: UTF-8 with ANSI colour codes (none when colour is false), and
// a line end. In colour, cells not drawn but filled in a background other than black
// are shown as coloured blanks.
void AppendTerminalRow(std::string& out, const ScreenRow& row, bool colour);
std::string ScreenAsTerminal(const Screen& screen, bool colour);

// A standalone HTML page of 80-column monospace screens in the 16 colours: its start
// (the title is UTF-8 text), each row, the break between two screens (also between two
// files), and its end.
std::string HtmlPageStart(std::string_view title);
void AppendHtmlRow(std::string& out, const ScreenRow& row);
constexpr std::string_view kHtmlScreenBreak = "</pre>\n<pre>";
constexpr std::string_view kHtmlPageEnd = "</pre></body></html>\n";
std::string ScreenAsHtml(const Screen& screen, std::string_view title);

// A file name as a sysop can read it on a UTF-8 terminal or in a page title: a name
// that is UTF-8 stays as it is, any other name is read as CP437; control characters
// are written as \n, \r, \t or \xHH, so that nothing in a name reaches the terminal as
// a control sequence.
std::string ReadableName(std::string_view name);

}  // namespace korven
