// SPDX-License-Identifier: MIT
#include "textutil/text.h"

#include "textutil/cp437.h"

#include <gtest/gtest.h>

namespace korven {
namespace {

TEST(TextTest, TrimLeftKeepsTrailingBlanks) {
  struct Case { std::string_view text, expected; };
  // An empty or all-blank text has no first non-blank byte to find, so both give an empty result;
  // a tab is not a blank and stays in front.
  for (const Case& c : {Case{"  ab  ", "ab  "}, Case{"ab", "ab"}, Case{"   ", ""}, Case{"", ""},
                        Case{"\tab", "\tab"}}) {
    EXPECT_EQ(TrimLeft(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

TEST(TextTest, WordsAreRunsOfNonBlanks) {
  const std::string line = "   BOXNAME   The  Test\tBox   ";
  EXPECT_EQ(WordCount(line), 3);
  EXPECT_EQ(WordAt(line, 0), "");
  EXPECT_EQ(WordAt(line, 1), "BOXNAME");
  EXPECT_EQ(WordAt(line, 2), "The");
  EXPECT_EQ(WordAt(line, 3), "Test\tBox");  // a tab separates nothing
  EXPECT_EQ(WordAt(line, 4), "");
  EXPECT_EQ(WordCount(""), 0);
  EXPECT_EQ(WordCount("     "), 0);
  EXPECT_EQ(WordAt("     ", 1), "");
  // WordCount scans on its own while WordAt goes through Words, so this checks that the two agree:
  // each number up to the count has a word.
  for (std::uint8_t n = 1; n <= WordCount(line); ++n) EXPECT_FALSE(WordAt(line, n).empty()) << int(n);
}

TEST(TextTest, WordsJoinedBySingleBlanks) {
  // Four words, as the tab holds Berger and X together: word 4 is "von", and joining from 5 starts
  // past the end.
  const std::string line = "   HIDE   Anna  Berger\tX   von ";
  EXPECT_EQ(WordsJoined(line, 1), "HIDE Anna Berger\tX von");
  EXPECT_EQ(WordsJoined(line, 2), "Anna Berger\tX von");
  EXPECT_EQ(WordsJoined(line, 4), "von");
  EXPECT_EQ(WordsJoined(line, 5), "");
  EXPECT_EQ(WordsJoined("HIDE", 2), "");
  EXPECT_EQ(WordsJoined("", 1), "");
}

TEST(TextTest, WordsOfTextsAtTheLengthLimit) {
  // With no blank to stop at, the word ends only where the text does.
  std::string solid(255, 'x');
  EXPECT_EQ(WordCount(solid), 1);
  EXPECT_EQ(WordAt(solid, 1), solid);
  // std::string(1, c) + rather than " " +: g++ 12 at -O3 warns of an overlap there that is none.
  std::string leading = std::string(1, ' ') + std::string(254, 'y');
  EXPECT_EQ(WordAt(leading, 1), std::string(254, 'y'));
  // 128 one-letter words fill 255 characters.
  std::string many;
  // The first word takes 1 byte and the other 127 take 2 each with their blank: 1 + 254 = 255.
  for (int i = 0; i < 128; ++i) many += i == 0 ? "a" : " a";
  ASSERT_EQ(many.size(), 255u);
  EXPECT_EQ(WordCount(many), 128);
  EXPECT_EQ(WordAt(many, 128), "a");
  EXPECT_EQ(WordAt(many, 129), "");
}

TEST(TextTest, WordViewsLieInTheText) {
  const std::string line = "  CALLER   callers.bbs  ";
  EXPECT_EQ(WordView(line, 1), "CALLER");
  // Two blanks, six letters and three blanks come before the second word, so it starts at offset
  // 11. Comparing addresses shows that the view points into line itself, which must outlive it.
  EXPECT_EQ(WordView(line, 2).data(), line.data() + 11);
  EXPECT_EQ(WordView(line, 2), "callers.bbs");
  EXPECT_TRUE(WordView(line, 3).empty());
  EXPECT_TRUE(WordView(line, 0).empty());
  // A word is cut where the first 255 bytes end, and one after them is none.
  const std::string longLine = std::string(250, ' ') + "abcdefgh xyz";
  // After 250 blanks only five bytes remain within the limit, so "fgh" is lost and "xyz" is not
  // reached.
  EXPECT_EQ(WordView(longLine, 1), "abcde");
  EXPECT_TRUE(WordView(longLine, 2).empty());
}

TEST(TextTest, WordsJoinedKeepsTheFirst255Bytes) {
  // The strings own their bytes because several cases are built from temporaries, which a view
  // would outlast.
  struct Case { std::string name, text; std::uint8_t first; std::string joined; };
  std::string many;  // 128 one-letter words
  for (int i = 0; i < 128; ++i) many += i == 0 ? "a" : " a";
  // With first = 0 no word number matches, so the 128 words grow to 256 bytes with their leading
  // blank, and the cut to 255 drops the last "a".
  const Case cases[] = {
      {"word 0 is none, so every word follows a blank", "  Ann   Bo ", 0, " Ann Bo"},
      {"word 0 of 128 words: the blank before the first pushes the last out", many, 0, std::string(1, ' ') + many.substr(0, 254)},
      {"all 128 words", many, 1, many},
      {"words spread wider than 255 bytes", std::string(1, 'x') + std::string(200, ' ') + "yy" + std::string(60, ' ') + "z", 1,
       "x yy"},
      {"a word cut where the first 255 bytes end", std::string(253, 'p') + " qrs", 1, std::string(253, 'p') + " q"},
      {"past the last word", "Ann Bo", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WordsJoined(c.text, c.first), c.joined) << c.name;
}

TEST(TextTest, UpperTextChangesOnlyAToZ) {
  EXPECT_EQ(UpperText("boxName 1;\x84\x81\x94"), "BOXNAME 1;\x84\x81\x94");  // CP437 umlauts stay
  EXPECT_EQ(UpperText(std::string(255, 'q')), std::string(255, 'Q'));
  EXPECT_EQ(UpperText(""), "");
  // These are the direct neighbours of a to z and A to Z in ASCII, so a range check that is off by
  // one would change them.
  EXPECT_EQ(UpperText("`{@["), "`{@[");
}

TEST(TextTest, CenterText) {
  struct Case { std::string text; std::uint8_t width; std::size_t left, right; };
  // For 31 characters in 76, the 45 spare columns split into 22 and 23. For width 255 the halves
  // 127 and 128 are both capped at 78, so the result is only 156 long.
  for (const Case& c : {Case{"abc", 8, 2, 3}, Case{"abcd", 8, 2, 2}, Case{"", 76, 38, 38},
                        Case{std::string(31, 't'), 76, 22, 23}, Case{"", 255, 78, 78}}) {
    ShortText expected = std::string(c.left, ' ') + c.text + std::string(c.right, ' ');
    EXPECT_EQ(CenterText(c.text, c.width), expected) << "\"" << c.text << "\" in " << int(c.width);
  }
  EXPECT_EQ(CenterText("abcdefgh", 8), "abcdefgh");
  EXPECT_EQ(CenterText("abcdefghij", 8), "abcdefghij");  // never cut
}

TEST(TextTest, PadText) {
  EXPECT_EQ(PadText("abcdef", 3), "abc");
  EXPECT_EQ(PadText("abc", 3), "abc");
  EXPECT_EQ(PadText("ab", 5), "ab   ");
  // Any text is at least 0 long, so this takes the cutting branch and keeps nothing.
  EXPECT_EQ(PadText("abc", 0), "");
  EXPECT_EQ(PadText("", 30), std::string(30, ' '));
  EXPECT_EQ(PadText("", 100), std::string(43, ' '));  // the fill holds 43 blanks
  // A longer text is cut to 255 bytes first.
  EXPECT_EQ(PadText(std::string(300, 'w'), 255), std::string(255, 'w'));
  EXPECT_EQ(PadText(std::string(300, 'w'), 254), std::string(254, 'w'));
  // Unlike PadText, a text wider than the column is not cut to it; only the 255-byte limit
  // applies.
  EXPECT_EQ(CenterText(std::string(300, 'c'), 76), std::string(255, 'c'));
}

TEST(TextTest, AppendFormsAddToWhatIsThere) {
  std::string out = "->";
  AppendPadText(out, "ab", 4);
  AppendCenterText(out, "c", 4);
  AppendRightAlign(out, "7", 3);
  AppendRightAlign(out, "1000Kb", 5);
  // The fields are "ab  ", " c  ", "  7" and "1000Kb"; the last is wider than its 5 columns and so
  // gets no blank before it.
  EXPECT_EQ(out, "->ab   c    71000Kb");
}

TEST(TextTest, NumberValue) {
  struct Case { std::string_view word; std::int32_t value; };
  // The sign comes before the $. The limit is 2147483647, or one more after a minus, and is
  // checked after each digit, so the 20-digit word returns 0 long before the 64-bit sum could
  // overflow. The lowest value is written as a subtraction because 2147483648 does not fit a
  // 32-bit int.
  for (const Case& c : {Case{"4", 4}, Case{"300", 300}, Case{"-1", -1}, Case{"+7", 7}, Case{"$10", 16},
                        Case{"$fF", 255}, Case{"-$10", -16}, Case{"2147483647", 2147483647},
                        Case{"-2147483648", -2147483647 - 1}, Case{"2147483648", 0}, Case{"$80000000", 0},
                        Case{"4a", 0}, Case{"", 0}, Case{"-", 0}, Case{"$", 0}, Case{"+$", 0}, Case{"x", 0},
                        Case{"1.5", 0}, Case{"$G", 0}, Case{"--1", 0}, Case{"99999999999999999999", 0}}) {
    EXPECT_EQ(NumberValue(c.word), c.value) << "word \"" << c.word << "\"";
  }
}

TEST(TextTest, ShortTextKeepsTheFirst255Bytes) {
  EXPECT_EQ(Short(std::string(300, 'z')).size(), 255u);
  EXPECT_EQ(RightAlign("7", 3), "  7");
  EXPECT_EQ(RightAlign("1000Kb", 5), "1000Kb");
}

}  // namespace
TEST(Cp437Test, QuotedPathKeepsTheErrorLineOneLine) {
  struct Case { std::string path; std::string shown; };
  const Case cases[] = {
      {"CALLERS.BBS", "CALLERS.BBS"},
      {"/bbs/max/misc/LASTCALL.BBS", "/bbs/max/misc/LASTCALL.BBS"},
      {"", ""},
      {"log\nfile", "log\\nfile"},            // a POSIX file name may hold one
      {"a\r\n\tb", "a\\r\\n\\tb"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},       // a terminal's escape sequence is shown, not obeyed
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"C:\\MAX\\CALLERS.BBS", "C:\\\\MAX\\\\CALLERS.BBS"},  // a backslash is doubled, so \n stays unambiguous
      {"say\"hi\"", "say\\\"hi\\\""},
      {"J\xC3\xBCrgen/\xE2\x94\x82/\xF0\x9F\x93\x9E", "J\xC3\xBCrgen/\xE2\x94\x82/\xF0\x9F\x93\x9E"},  // UTF-8 names
      {"J\x81rgen", "J\\x81rgen"},             // a CP437 byte on its own is no UTF-8
      {"\xC2\x9B" "2J", "\\xc2\\x9b2J"},     // C1 control CSI in UTF-8
      {"\xC0\xAF", "\\xc0\\xaf"},            // an overlong slash
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},   // a UTF-16 surrogate
      {"\xE2\x80\xA8", "\\xe2\\x80\\xa8"},   // the line separator
      {"\xE2\x80\xAE" "txt.exe", "\\xe2\\x80\\xaetxt.exe"},  // the right-to-left override
      {"\xE2\x94", "\\xe2\\x94"},            // cut short at the end
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedPath(c.path), c.shown) << ::testing::PrintToString(c.path);
}

}  // namespace korven
