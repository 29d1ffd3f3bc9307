#include "tools/screen.h"

#include <algorithm>
#include <array>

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
constexpr std::uint8_t kAttributeMask = 0x7F;

class Renderer {
 public:
  Screen Render(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == kAvatar && i + 1 < bytes.size() && bytes[i + 1] == kAvatarAttribute) {
        std::size_t at = i + 2;
        if (at < bytes.size() && bytes[at] == kAttributeEscape) ++at;
        if (at < bytes.size()) {
          attribute_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(bytes[at]) & kAttributeMask);
          i = at;
          continue;
        }
      }
      if (c == kAvatar && i + 1 < bytes.size() && bytes[i + 1] == kAvatarClearEol) {
        Row();
        for (std::size_t column = column_; column < kScreenColumns; ++column) {
          screen_.Rows[row_][column] = {U' ', attribute_, true};
        }
        ++i;
        continue;
      }
      switch (c) {
        case '\r': column_ = 0; break;
        case '\n': ++row_; break;
        case kClearScreen:
          screen_.Rows.clear();
          row_ = column_ = 0;
          break;
        case kMoreOff: break;
        case kEnter:
          for (char prompt : kEnterPrompt) Put(static_cast<unsigned char>(prompt));
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ++screen_.UnknownCodes;
          Put(static_cast<unsigned char>(c));
      }
    }
    return std::move(screen_);
  }

 private:
  void Row() {
    while (screen_.Rows.size() <= row_) screen_.Rows.emplace_back(kScreenColumns);
  }
  void Put(unsigned char byte) {
    if (column_ == kScreenColumns) {
      column_ = 0;
      ++row_;
    }
    Row();
    screen_.Rows[row_][column_++] = {Cp437Glyph(byte), attribute_, true};
  }

  Screen screen_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::uint8_t attribute_ = kDefaultAttribute;
};

// DOS colour numbers to ANSI ones (DOS counts blue first, ANSI red).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::array<std::string_view, 16> kHtmlColour = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

std::size_t LastWritten(const std::vector<ScreenCell>& row) {
  std::size_t end = row.size();
  while (end > 0 && !row[end - 1].Written) --end;
  return end;
}

}  // namespace

std::string Screen::Text(std::size_t row, std::size_t from, std::size_t count) const {
  std::string text;
  if (row >= Rows.size()) return text;
  for (std::size_t column = from - 1; column < from - 1 + count && column < kScreenColumns; ++column) {
    AppendUtf8(text, Rows[row][column].Glyph);
  }
  return text;
}

std::uint8_t Screen::AttributeAt(std::size_t row, std::size_t column) const {
  return row < Rows.size() ? Rows[row][column - 1].Attribute : kDefaultAttribute;
}

Screen RenderDisplayFile(std::string_view bytes) { return Renderer().Render(bytes); }

std::string ScreenAsTerminal(const Screen& screen, bool colour) {
  std::string out;
  for (const std::vector<ScreenCell>& row : screen.Rows) {
    int current = -1;
    for (std::size_t column = 0; column < LastWritten(row); ++column) {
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
  return out;
}

std::string ScreenAsHtml(const Screen& screen, std::string_view title) {
  auto escape = [](char32_t glyph, std::string& out) {
    switch (glyph) {
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      case U'&': out += "&amp;"; break;
      case U'"': out += "&quot;"; break;
      default: AppendUtf8(out, glyph);
    }
  };
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  for (char c : title) escape(static_cast<unsigned char>(c), out);
  out += "</title>\n<style>\nbody{background:#000;margin:1em}\n"
         "pre{font-family:'DejaVu Sans Mono','Courier New',monospace;line-height:1.1;width:80ch;margin:0}\n";
  for (std::size_t i = 0; i < kHtmlColour.size(); ++i) {
    out += ".f" + std::to_string(i) + "{color:" + std::string(kHtmlColour[i]) + "}";
    if (i < 8) out += ".b" + std::to_string(i) + "{background:" + std::string(kHtmlColour[i]) + "}";
    out += "\n";
  }
  out += "</style></head>\n<body><pre>";
  for (const std::vector<ScreenCell>& row : screen.Rows) {
    int current = -1;
    for (std::size_t column = 0; column < LastWritten(row); ++column) {
      const ScreenCell& cell = row[column];
      if (cell.Attribute != current) {
        if (current >= 0) out += "</span>";
        current = cell.Attribute;
        out += "<span class=\"f" + std::to_string(current & 0x0F) + " b" + std::to_string((current >> 4) & 0x07) + "\">";
      }
      escape(cell.Glyph, out);
    }
    if (current >= 0) out += "</span>";
    out += "\n";
  }
  out += "</pre></body></html>\n";
  return out;
}

}  // namespace korven
