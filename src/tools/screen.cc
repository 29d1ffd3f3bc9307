// SPDX-License-Identifier: MIT
#include "tools/screen.h"

#include <array>
#include <deque>

#include "textutil/cp437.h"

namespace korven {

namespace {

constexpr char kAvatar = 0x16;
constexpr char kAvatarAttribute = 0x01;
constexpr char kAvatarClearEol = 0x07;
constexpr char kAttributeEscape = 0x10;
constexpr char kClearScreen = 0x0C;
constexpr char kMoreOff = 0x0B;
constexpr char kEnter = 0x01;
// The board drops the blink bit of every attribute.
constexpr std::uint8_t kAttributeMask = 0x7F;

// One code of the display language, or one byte shown as its glyph.
enum class Code { Attribute, ClearEol, ClearScreen, MoreOff, Pause, Return, LineFeed, Glyph };
struct Token {
  Code Kind;
  unsigned char Value;  // the attribute, or the byte shown
  std::size_t Length;
};

Token TokenAt(std::string_view bytes, std::size_t at) {
  const char c = bytes[at];
  if (c == kAvatar && at + 1 < bytes.size() && bytes[at + 1] == kAvatarAttribute) {
    std::size_t value = at + 2;
    if (value < bytes.size() && bytes[value] == kAttributeEscape) ++value;
    if (value < bytes.size()) {
      return {Code::Attribute, static_cast<unsigned char>(static_cast<unsigned char>(bytes[value]) & kAttributeMask),
              value + 1 - at};
    }
  }
  if (c == kAvatar && at + 1 < bytes.size() && bytes[at + 1] == kAvatarClearEol) return {Code::ClearEol, 0, 2};
  switch (c) {
    case '\r': return {Code::Return, 0, 1};
    case '\n': return {Code::LineFeed, 0, 1};
    case kClearScreen: return {Code::ClearScreen, 0, 1};
    case kMoreOff: return {Code::MoreOff, 0, 1};
    case kEnter: return {Code::Pause, 0, 1};
    default: return {Code::Glyph, static_cast<unsigned char>(c), 1};
  }
}

bool IsUnknownCode(const Token& token) {
  return token.Kind == Code::Glyph && (token.Value < 0x20 || token.Value == 0x7F);
}

// The cursor and the colour, moved by the codes; where the rows are kept is left to
// the two views.
class Renderer {
 public:
  virtual ~Renderer() = default;

  void Draw(std::string_view bytes, std::size_t from) {
    for (std::size_t at = from; at < bytes.size();) {
      const Token token = TokenAt(bytes, at);
      at += token.Length;
      switch (token.Kind) {
        case Code::Attribute: attribute_ = token.Value; break;
        case Code::ClearEol: {
          ScreenRow& row = CurrentRow();
          for (std::size_t column = column_; column < kScreenColumns; ++column) row[column] = {U' ', attribute_, true};
          Changed();
          break;
        }
        case Code::Return: column_ = 0; break;
        case Code::LineFeed:
          NextRow();
          Changed();
          break;
        case Code::ClearScreen:
          ClearAll();
          column_ = 0;
          Changed();
          break;
        case Code::MoreOff: break;
        case Code::Pause:
          for (char prompt : kEnterPrompt) Put(static_cast<unsigned char>(prompt));
          Paused();
          break;
        case Code::Glyph: Put(Cp437Glyph(token.Value)); break;
      }
    }
  }

 protected:
  explicit Renderer(std::uint8_t attribute) : attribute_(attribute) {}
  std::uint8_t CurrentAttribute() const { return attribute_; }
  // The cursor's row, kScreenColumns cells.
  virtual ScreenRow& CurrentRow() = 0;
  virtual void NextRow() = 0;
  virtual void ClearAll() = 0;
  virtual void Changed() {}
  virtual void Paused() {}

 private:
  void Put(char32_t glyph) {
    if (column_ == kScreenColumns) {
      column_ = 0;
      NextRow();
    }
    CurrentRow()[column_++] = {glyph, attribute_, true};
    Changed();
  }

  std::uint8_t attribute_;
  std::size_t column_ = 0;
};

// The whole view: each row goes out when the cursor leaves it. Rows the cursor passed
// without drawing go out only when a drawn row follows them.
class WholeRenderer : public Renderer {
 public:
  WholeRenderer(ScreenOutput& output, std::uint8_t attribute) : Renderer(attribute), output_(output) {}

  void Finish() {
    if (!current_.empty()) {
      EmitBlankRows();
      output_.Row(current_);
    }
    output_.EndScreen();
  }

 protected:
  ScreenRow& CurrentRow() override {
    if (current_.empty()) current_.resize(kScreenColumns);
    return current_;
  }
  void NextRow() override {
    if (current_.empty()) {
      ++blankRows_;
      return;
    }
    EmitBlankRows();
    output_.Row(current_);
    current_.clear();
  }
  // The view starts after the file's last clear screen, so none comes.
  void ClearAll() override {
    current_.clear();
    blankRows_ = 0;
  }

 private:
  void EmitBlankRows() {
    const ScreenRow blank(kScreenColumns);
    for (; blankRows_ > 0; --blankRows_) output_.Row(blank);
  }

  ScreenOutput& output_;
  ScreenRow current_;  // empty while nothing has been drawn in the cursor's row
  std::size_t blankRows_ = 0;
};

// The rows view: a terminal of a fixed number of rows that scrolls when the cursor
// moves down from its last row. The row that scrolls in is blank in the current
// colour, as a terminal that erases with the background colour fills it.
class PauseRenderer : public Renderer {
 public:
  PauseRenderer(ScreenOutput& output, std::size_t rows)
      : Renderer(kDefaultAttribute), output_(output), window_(rows, ScreenRow(kScreenColumns)) {}

  void Finish() {
    if (changed_ || !paused_) Show();
  }

 protected:
  ScreenRow& CurrentRow() override { return window_[cursorRow_]; }
  void NextRow() override {
    if (cursorRow_ + 1 < window_.size()) {
      ++cursorRow_;
      return;
    }
    window_.pop_front();
    window_.emplace_back(kScreenColumns, ScreenCell{U' ', CurrentAttribute(), false});
  }
  void ClearAll() override {
    for (ScreenRow& row : window_) row.assign(kScreenColumns, ScreenCell{});
    cursorRow_ = 0;
  }
  void Changed() override { changed_ = true; }
  void Paused() override {
    Show();
    paused_ = true;
    changed_ = false;
  }

 private:
  void Show() {
    for (const ScreenRow& row : window_) output_.Row(row);
    output_.EndScreen();
  }

  ScreenOutput& output_;
  std::deque<ScreenRow> window_;
  std::size_t cursorRow_ = 0;
  bool changed_ = false;
  bool paused_ = false;
};

// Where the whole view starts: after the last clear screen, in the colour set then.
struct ViewStart {
  std::size_t Offset = 0;
  std::uint8_t Attribute = kDefaultAttribute;
  std::size_t UnknownCodes = 0;
};

ViewStart FindViewStart(std::string_view bytes) {
  ViewStart start;
  std::uint8_t attribute = kDefaultAttribute;
  for (std::size_t at = 0; at < bytes.size();) {
    const Token token = TokenAt(bytes, at);
    at += token.Length;
    if (token.Kind == Code::Attribute) attribute = token.Value;
    if (token.Kind == Code::ClearScreen) {
      start.Offset = at;
      start.Attribute = attribute;
    }
    if (IsUnknownCode(token)) ++start.UnknownCodes;
  }
  return start;
}

class Collector : public ScreenOutput {
 public:
  void Row(const ScreenRow& row) override { current_.Rows.push_back(row); }
  void EndScreen() override {
    screens_.push_back(std::move(current_));
    current_ = Screen();
  }
  std::vector<Screen> Screens() { return std::move(screens_); }

 private:
  Screen current_;
  std::vector<Screen> screens_;
};

// DOS colour numbers to ANSI ones (DOS counts blue first, ANSI red).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::array<std::string_view, 16> kHtmlColour = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// The end of what a row shows: its last drawn cell, or in colour its last cell with a
// background other than black (a blank the terminal filled in a colour).
std::size_t LastShown(const ScreenRow& row, bool colour) {
  std::size_t end = row.size();
  while (end > 0 && !row[end - 1].Written && !(colour && (row[end - 1].Attribute & 0x70u) != 0)) --end;
  return end;
}

void AppendHtmlEscaped(std::string& out, char32_t glyph) {
  switch (glyph) {
    case U'<': out += "&lt;"; break;
    case U'>': out += "&gt;"; break;
    case U'&': out += "&amp;"; break;
    case U'"': out += "&quot;"; break;
    default: AppendUtf8(out, glyph);
  }
}

bool IsUtf8(std::string_view text) {
  char32_t ignored = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = Utf8SequenceAt(text, at, ignored);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void AppendEscapedByte(std::string& out, char byte) {
  switch (byte) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      constexpr std::string_view kHex = "0123456789abcdef";
      const auto value = static_cast<unsigned char>(byte);
      out += "\\x";
      out += kHex[value >> 4];
      out += kHex[value & 0x0Fu];
    }
  }
}

}  // namespace

std::string Screen::Text(std::size_t row, std::size_t from, std::size_t count) const {
  std::string text;
  if (row >= Rows.size()) return text;
  for (std::size_t column = from - 1; column < from - 1 + count && column < Rows[row].size(); ++column) {
    AppendUtf8(text, Rows[row][column].Glyph);
  }
  return text;
}

std::uint8_t Screen::AttributeAt(std::size_t row, std::size_t column) const {
  return row < Rows.size() && column <= Rows[row].size() ? Rows[row][column - 1].Attribute : kDefaultAttribute;
}

void RenderWhole(std::string_view bytes, ScreenOutput& output) {
  const ViewStart start = FindViewStart(bytes);
  WholeRenderer renderer(output, start.Attribute);
  renderer.Draw(bytes, start.Offset);
  renderer.Finish();
}

void RenderAtPauses(std::string_view bytes, std::size_t rows, ScreenOutput& output) {
  PauseRenderer renderer(output, rows);
  renderer.Draw(bytes, 0);
  renderer.Finish();
}

Screen RenderDisplayFile(std::string_view bytes) {
  Collector collector;
  RenderWhole(bytes, collector);
  Screen screen = std::move(collector.Screens().front());
  screen.UnknownCodes = FindViewStart(bytes).UnknownCodes;
  return screen;
}

std::vector<Screen> RenderScreensAtPauses(std::string_view bytes, std::size_t rows) {
  Collector collector;
  RenderAtPauses(bytes, rows, collector);
  return collector.Screens();
}

void AppendTerminalRow(std::string& out, const ScreenRow& row, bool colour) {
  int current = -1;
  for (std::size_t column = 0, end = LastShown(row, colour); column < end; ++column) {
    const ScreenCell& cell = row[column];
    if (colour && cell.Attribute != current) {
      current = cell.Attribute;
      std::size_t foreground = cell.Attribute & 0x0Fu;
      std::size_t background = (cell.Attribute >> 4) & 0x07u;
      out += "\x1b[0;" + std::to_string((foreground & 8 ? 90 : 30) + kAnsiColour[foreground & 7]) + ";" +
             std::to_string(40 + kAnsiColour[background]) + "m";
    }
    AppendUtf8(out, cell.Glyph);
  }
  if (colour) out += "\x1b[0m";
  out += '\n';
}

std::string ScreenAsTerminal(const Screen& screen, bool colour) {
  std::string out;
  for (const ScreenRow& row : screen.Rows) AppendTerminalRow(out, row, colour);
  return out;
}

std::string HtmlPageStart(std::string_view title) {
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  for (char c : title) {
    // The title is UTF-8 already: only the bytes of HTML's own characters change.
    if (c == '<' || c == '>' || c == '&' || c == '"') {
      AppendHtmlEscaped(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  out += "</title>\n<style>\nbody{background:#000;margin:1em}\n"
         // Each run of one colour is a box exactly one row high, so that the backgrounds
         // of two rows neither overlap nor leave a gap, whatever the font's own height.
         "pre{font-family:'DejaVu Sans Mono','Courier New',monospace;line-height:1.2em;width:80ch;margin:0}\n"
         "pre span{display:inline-block;height:1.2em;vertical-align:top}\n";
  for (std::size_t i = 0; i < kHtmlColour.size(); ++i) {
    out += ".f" + std::to_string(i) + "{color:" + std::string(kHtmlColour[i]) + "}";
    if (i < 8) out += ".b" + std::to_string(i) + "{background:" + std::string(kHtmlColour[i]) + "}";
    out += "\n";
  }
  // The block characters are painted as the cell's own background in the foreground
  // colour, not as the font's glyphs: a glyph ends short of the row's height or width,
  // and the chart's bars would show a thin line at each row and between cells. These
  // come after the colours, whose background shorthand would take the image away.
  out += ".kf{background-image:linear-gradient(currentColor,currentColor)}\n"
         ".ku{background-image:linear-gradient(currentColor 50%,transparent 50%)}\n"
         ".kd{background-image:linear-gradient(transparent 50%,currentColor 50%)}\n"
         ".kl{background-image:linear-gradient(to right,currentColor 50%,transparent 50%)}\n"
         ".kr{background-image:linear-gradient(to right,transparent 50%,currentColor 50%)}\n";
  out += "</style></head>\n<body><pre>";
  return out;
}

namespace {

// The class that paints a block character as the cell's background (see HtmlPageStart);
// empty for any other glyph.
std::string_view BlockClass(char32_t glyph) {
  switch (glyph) {
    case U'\u2588': return "kf";  // full block
    case U'\u2580': return "ku";  // upper half
    case U'\u2584': return "kd";  // lower half
    case U'\u258C': return "kl";  // left half
    case U'\u2590': return "kr";  // right half
    default: return {};
  }
}

}  // namespace

void AppendHtmlRow(std::string& out, const ScreenRow& row) {
  int current = -1;
  std::string_view currentBlock;
  for (std::size_t column = 0, end = LastShown(row, true); column < end; ++column) {
    const ScreenCell& cell = row[column];
    const std::string_view block = BlockClass(cell.Glyph);
    if (cell.Attribute != current || block != currentBlock) {
      if (current >= 0) out += "</span>";
      current = cell.Attribute;
      currentBlock = block;
      out += "<span class=\"f" + std::to_string(current & 0x0F) + " b" + std::to_string((current >> 4) & 0x07);
      if (!block.empty()) out.append(" ").append(block);
      out += "\">";
    }
    if (block.empty()) {
      AppendHtmlEscaped(out, cell.Glyph);
    } else {
      out += ' ';
    }
  }
  if (current >= 0) out += "</span>";
  out += "\n";
}

std::string ScreenAsHtml(const Screen& screen, std::string_view title) {
  std::string out = HtmlPageStart(title);
  for (const ScreenRow& row : screen.Rows) AppendHtmlRow(out, row);
  out += kHtmlPageEnd;
  return out;
}

std::string ReadableName(std::string_view name) {
  const bool utf8 = IsUtf8(name);
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    char32_t codePoint = byte;
    std::size_t length = 1;
    if (utf8) {
      length = Utf8SequenceAt(name, at, codePoint);
    } else if (byte >= 0x80) {
      codePoint = Cp437Glyph(byte);
    }
    const bool control = codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint < 0xA0);
    if (control) {
      for (std::size_t k = 0; k < length; ++k) AppendEscapedByte(out, name[at + k]);
    } else if (utf8) {
      out.append(name.substr(at, length));
    } else {
      AppendUtf8(out, codePoint);
    }
    at += length;
  }
  return out;
}

}  // namespace korven
