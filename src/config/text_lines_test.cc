// SPDX-License-Identifier: MIT
#include "config/text_lines.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

// The lines of the bytes, each read into a string of its own, or (reusing) each in
// turn into one string that starts out holding other text.
std::vector<std::string> ReadLines(std::string_view bytes, bool reusing = false) {
  TempDir dir;
  dir.Write("text", bytes);
  testing::PlatformOn platform(dir);
  File file = platform->OpenForReadingOrEnd("text");
  TextLineReader reader(*platform, file);
  std::vector<std::string> lines;
  std::string line = "left over";
  do {
    if (reusing) {
      reader.ReadLineInto(line);
      lines.push_back(line);
    } else {
      lines.push_back(reader.ReadLine());
    }
  } while (!reader.AtEnd());
  platform->CloseOrEnd(file);
  return lines;
}

TEST(TextLineReaderTest, LineRules) {
  using Lines = std::vector<std::string>;
  struct Case { std::string bytes; Lines lines; };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\nb\nc", {"a", "b", "c"}},    // a lone LF ends a line too
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},     // LF CR is two line ends
      {"a\r\n\nb", {"a", "", "b"}},   // only the LF right after a CR belongs to it
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},  // mixed line ends
      {"a\n\x1A" "b\nc", {"a"}},
      {std::string(300, 'y') + "\nb", {std::string(255, 'y'), "b"}},
      {"a\r\nb\x1A" "c\r\nd", {"a", "b"}},  // Ctrl-Z ends the file
      {"\x1A", {""}},
      {"a\r\n\x1A", {"a"}},
      {std::string(255, 'x') + "\r\nb", {std::string(255, 'x'), "b"}},
      {std::string(300, 'y') + "\r\nb", {std::string(255, 'y'), "b"}},  // the rest is skipped
      {std::string(200000, 'z'), {std::string(255, 'z')}},
  };
  for (const Case& c : cases) {
    for (bool reusing : {false, true}) {
      EXPECT_EQ(ReadLines(c.bytes, reusing), c.lines)
          << "input of " << c.bytes.size() << " bytes: " << c.bytes.substr(0, 20) << (reusing ? ", one string" : "");
    }
  }
}

// The reader takes the file in blocks of 64 KiB: a line, its end or a Ctrl-Z may lie
// across two of them.
TEST(TextLineReaderTest, LinesAcrossReadBlocks) {
  constexpr std::size_t kBlock = 65536;
  using Lines = std::vector<std::string>;
  auto emptyLines = [](std::size_t count, Lines more) {
    Lines lines(count, "");
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  struct Case { std::string name, bytes; Lines lines; };
  const Case cases[] = {
      {"CR LF split", std::string(kBlock - 1, 'a') + "\r\nb", {std::string(255, 'a'), "b"}},
      {"CR alone at a block end", std::string(kBlock - 1, '\n') + "\rb", emptyLines(kBlock, {"b"})},
      {"line split", std::string(kBlock - 3, '\n') + "abcdef\r\ng", emptyLines(kBlock - 3, {"abcdef", "g"})},
      {"Ctrl-Z after a split", std::string(kBlock - 2, '\n') + "ab\x1A" "c", emptyLines(kBlock - 2, {"ab"})},
  };
  for (const Case& c : cases) {
    for (bool reusing : {false, true}) EXPECT_EQ(ReadLines(c.bytes, reusing), c.lines) << c.name << reusing;
  }
}

// What the reader tells of the file's encoding once it has read it all: a mark at the
// start passed over, whether every byte up to a Ctrl-Z is well-formed UTF-8 (a sequence
// across two read blocks too, and what the 255-character cut skipped), and whether one
// was 0x80 or more.
TEST(TextLineReaderTest, TheFilesEncoding) {
  constexpr std::size_t kBlock = 65536;
  struct Case { std::string name, bytes; bool marked, wellFormed, high; std::string firstLine; };
  const Case cases[] = {
      {"ASCII", "BOXNAME x\r\n", false, true, false, "BOXNAME x"},
      {"UTF-8", "B\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\n", false, true, true, "B\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a mark", "\xEF\xBB\xBF" "a\n", true, true, true, "a"},
      {"a mark alone", "\xEF\xBB\xBF", true, true, true, ""},
      {"a mark not at the start", "a\xEF\xBB\xBF\n", false, true, true, "a\xEF\xBB\xBF"},
      {"half a mark", "\xEF\xBB", false, false, true, "\xEF\xBB"},
      {"CP437", "B\x81" "cher\n", false, false, true, "B\x81" "cher"},
      {"an overlong form", "\xC0\xAF", false, false, true, "\xC0\xAF"},
      {"an overlong three-byte form", "\xE0\x80\xAF", false, false, true, "\xE0\x80\xAF"},
      {"a surrogate", "\xED\xA0\x80", false, false, true, "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, false, true, "\xF4\x90\x80\x80"},
      {"cut off at the end", "a\xC3", false, false, true, "a\xC3"},
      {"cut off by a line end", "a\xC3\nb", false, false, true, "a\xC3"},
      {"a bad byte after a Ctrl-Z is no part of the file", "a\x1A\x81", false, true, false, "a"},
      {"a bad byte past the cut of a line", std::string(300, 'a') + "\x81\n", false, false, true, std::string(255, 'a')},
      {"a sequence across two blocks", std::string(kBlock - 1, 'a') + "\xC3\xBC", false, true, true, std::string(255, 'a')},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("text", c.bytes);
    testing::PlatformOn platform(dir);
    File file = platform->OpenForReadingOrEnd("text");
    TextLineReader reader(*platform, file);
    EXPECT_EQ(reader.SkipByteOrderMark(), c.marked) << c.name;
    EXPECT_EQ(reader.ReadLine(), c.firstLine) << c.name;
    while (!reader.AtEnd()) reader.ReadLine();
    EXPECT_EQ(reader.WellFormedUtf8(), c.wellFormed) << c.name;
    EXPECT_EQ(reader.HadHighByte(), c.high) << c.name;
    platform->CloseOrEnd(file);
  }
}

}  // namespace
}  // namespace korven
