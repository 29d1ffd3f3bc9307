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

}  // namespace
}  // namespace korven
