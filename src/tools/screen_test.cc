// SPDX-License-Identifier: MIT
// What KORVEN's display files look like on the caller's screen, checked on a rendered
// character grid rather than on bytes.
#include "tools/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "callerlog/caller_log.h"
#include "config/settings.h"

#include "test_support.h"

namespace korven {
namespace {

using testing::Call;
using testing::TestCall;
using testing::TempDir;

using testing::kDayBefore;
using testing::kReported;
using testing::kToday;


// Runs KORVEN on the load example of two lines and returns both display files.
struct ExampleFiles {
  std::string Load, Last;
};

ExampleFiles RunExampleFiles(std::string_view boxName = "Test Box") {
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig(boxName, 2));
  std::string log;
  log += testing::RecordBytes(Call(Date{10, 12, 2026}, 8, 0, Date{10, 12, 2026}, 9, 0, "Old Caller"));
  log += testing::RecordBytes(Call(kReported, 9, 50, kReported, 11, 20, "Ann"));
  log += testing::RecordBytes(Call(kReported, 10, 30, kReported, 10, 45, "Bert Longername-Sampleman III"));
  log += testing::RecordBytes(Call(kDayBefore, 23, 40, kReported, 0, 25, "C"));
  TestCall last = Call(kReported, 23, 45, kToday, 0, 10, "Dora");
  last.DownloadKb = 2048;
  last.UploadKb = 17;
  last.Task = 3;
  log += testing::RecordBytes(last);
  dir.Write(testing::kLogFile, log);
  EXPECT_EQ(testing::RunIn(dir).ExitCode, 0);
  return {dir.Read(testing::kLoadFile), dir.Read(testing::kLastFile)};
}

// The same, as the screens the board shows.
struct Screens {
  Screen Load, Last;
};

Screens RunExample(std::string_view boxName) {
  ExampleFiles files = RunExampleFiles(boxName);
  return {RenderDisplayFile(files.Load), RenderDisplayFile(files.Last)};
}

void ExpectTitleBox(const Screen& screen, const std::string& title) {
  EXPECT_EQ(screen.Text(0, 1, 78), "┌" + [] { std::string s; for (int i = 0; i < 76; ++i) s += "─"; return s; }() + "┐");
  EXPECT_EQ(screen.Text(1, 1, 1), "│");
  EXPECT_EQ(screen.Text(1, 78, 1), "│");
  EXPECT_EQ(screen.Text(2, 1, 1), "└");
  EXPECT_EQ(screen.Text(2, 78, 1), "┘");
  std::string inner = screen.Text(1, 2, 76);
  std::size_t left = inner.find_first_not_of(' ');
  std::size_t right = inner.size() - 1 - inner.find_last_not_of(' ');
  EXPECT_EQ(inner.substr(left, inner.size() - left - right), title);
  EXPECT_TRUE(right == left || right == left + 1) << left << " blanks left, " << right << " right";
  for (std::size_t row = 0; row < 3; ++row) EXPECT_EQ(screen.AttributeAt(row, 40), 0x35) << row;
}

TEST(ScreenTest, TitleBoxesAreCentredAndSeventyEightColumnsWide) {
  Screens screens = RunExample("Test Box");
  ExpectTitleBox(screens.Load, "Wendelbar Auslaststatistik für Test Box by KORVEN for Maximus");
  ExpectTitleBox(screens.Last, "Wendelbar LastCallerStats for Test Box by KORVEN for Maximus");
  screens = RunExample("Odd");
  ExpectTitleBox(screens.Load, "Wendelbar Auslaststatistik für Odd by KORVEN for Maximus");
}

TEST(ScreenTest, ListColumns) {
  Screen screen = RunExample("Test Box").Last;
  const std::size_t header = 3;
  for (const auto& [word, column] : testing::kListHeaderColumns) {
    EXPECT_EQ(screen.Text(header, column, word.size()), word) << word;
    EXPECT_EQ(screen.Text(header, column - 1, 1), column == 1 ? "" : " ") << word;
  }
  struct Line { std::string position, name, login, logoff, down, up, task; };
  const Line lines[] = {
      {"  1", "Dora", "21.12.2026 23:45", "00:10", "  2Mb", " 17Kb", " 3"},
      {"  2", "C", "20.12.2026 23:40", "00:25", "  0Kb", "  0Kb", " 1"},
      {"  3", "Bert Longername-Sampleman III", "21.12.2026 10:30", "10:45", "  0Kb", "  0Kb", " 1"},
      {"  4", "Ann", "21.12.2026 09:50", "11:20", "  0Kb", "  0Kb", " 1"},
      {"  5", "Old Caller", "10.12.2026 08:00", "09:00", "  0Kb", "  0Kb", " 1"},
  };
  for (std::size_t k = 0; k < std::size(lines); ++k) {
    const std::size_t row = header + 1 + k;
    const Line& line = lines[k];
    EXPECT_EQ(screen.Text(row, 1, 3), line.position);
    EXPECT_EQ(screen.Text(row, 5, 30), line.name + std::string(30 - line.name.size(), ' ')) << line.name;
    EXPECT_EQ(screen.Text(row, 36, 16), line.login);
    EXPECT_EQ(screen.Text(row, 56, 5), line.logoff);
    EXPECT_EQ(screen.Text(row, 65, 5), line.down);
    EXPECT_EQ(screen.Text(row, 71, 5), line.up);
    EXPECT_EQ(screen.Text(row, 77, 2), line.task);
    EXPECT_EQ(screen.AttributeAt(row, 1), k % 2 == 0 ? 0x1E : 0x5E);
    EXPECT_EQ(screen.AttributeAt(row, 80), k % 2 == 0 ? 0x1E : 0x5E) << "the line is cleared in its colour";
  }
  EXPECT_EQ(screen.Text(header + 6, 1, std::string(kEnterPrompt).size()), kEnterPrompt);
}

TEST(ScreenTest, ChartCellsStandUnderTheirHours) {
  Screen screen = RunExample("Test Box").Load;
  // The axis fills all 80 columns of its row, so the legend that follows it in the
  // same line of the file wraps onto the next row.
  const std::size_t axis = 3 + 20;
  std::string shade;
  for (int i = 0; i < 80; ++i) shade += "░";
  EXPECT_EQ(screen.Text(axis, 1, 80), shade);
  const std::size_t legend = axis + 1;
  ASSERT_EQ(screen.Text(legend, 1, 5), " Uhr:");
  for (int hour = 0; hour < 24; ++hour) {
    std::string number = std::to_string(hour);
    std::size_t lastDigit = 7 + 3 * static_cast<std::size_t>(hour);
    EXPECT_EQ(screen.Text(legend, lastDigit + 1 - number.size(), number.size()), number) << hour;
  }
  // Rows from the top: 100% at screen row 3 down to 5% at row 22.
  for (int percent = 100; percent >= 5; percent -= 5) {
    const std::size_t row = 3 + static_cast<std::size_t>(100 - percent) / 5;
    std::string label = std::to_string(percent) + "%";
    EXPECT_EQ(screen.Text(row, 1, 5), label + std::string(5 - label.size(), ' '));
    for (int hour = 0; hour < 24; ++hour) {
      const int top = testing::WorkedExampleTopRow(hour);
      const std::size_t cell = 6 + 3 * static_cast<std::size_t>(hour);
      bool filled = percent / 5 <= top;
      EXPECT_EQ(screen.Text(row, cell, 2), filled ? "██" : "░░") << hour << " at " << percent << "%";
      EXPECT_EQ(screen.Text(row, cell + 2, 1), "░");
    }
  }
}

TEST(ScreenTest, CodesTheBoardDoesNotKnowAreShownNotObeyed) {
  Screen screen = RenderDisplayFile(std::string("A\x1B[2JB\x16\x05" "C\x16\x01", 10));
  EXPECT_EQ(screen.Text(0, 1, 10), "A←[2JB▬♣C▬");
  EXPECT_EQ(screen.UnknownCodes, 4u);
  std::string html = ScreenAsHtml(RenderDisplayFile("<b>&\"</b>"), "x<y");
  EXPECT_NE(html.find("&lt;b&gt;&amp;&quot;&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("<title>x&lt;y</title>"), std::string::npos);
}

// A row's glyphs, as UTF-8, without the blanks where nothing was drawn at its end.
std::string RowText(const Screen& screen, std::size_t row) {
  std::string text = ScreenAsTerminal(Screen{{screen.Rows.at(row)}, 0}, false);
  return text.substr(0, text.size() - 1);
}

std::vector<std::string> ScreenLines(const Screen& screen) {
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < screen.Rows.size(); ++row) lines.push_back(RowText(screen, row));
  return lines;
}

TEST(ScreenTest, PauseIsTheBoardsPromptInTheCurrentColour) {
  // Bit 7 of an attribute is dropped, as the board does: the prompt is yellow on blue,
  // not blinking.
  Screen screen = RenderDisplayFile("\x16\x01\x10\x9EHi\x01");
  EXPECT_EQ(RowText(screen, 0), "HiPress ENTER to continue ");
  for (std::size_t column = 1; column <= 26; ++column) EXPECT_EQ(screen.AttributeAt(0, column), 0x1E) << column;
  // Both display files end with the trailer's white on black, then the pause.
  Screen list = RunExample("Test Box").Last;
  EXPECT_EQ(RowText(list, list.Rows.size() - 1), "Press ENTER to continue ");
  for (std::size_t column = 1; column <= 24; ++column) EXPECT_EQ(list.AttributeAt(list.Rows.size() - 1, column), 0x0F);
}

TEST(ScreenTest, RowsViewShowsTheScreenAtThePause) {
  ExampleFiles files = RunExampleFiles();
  Screens example = {RenderDisplayFile(files.Load), RenderDisplayFile(files.Last)};
  // The chart needs 26 rows: on 25 the screen has scrolled by one at the pause, and the
  // top of the frame is gone.
  ASSERT_EQ(example.Load.Rows.size(), 26u);
  std::vector<Screen> load = RenderScreensAtPauses(files.Load, 25);
  ASSERT_EQ(load.size(), 1u);
  std::vector<std::string> whole = ScreenLines(example.Load);
  EXPECT_EQ(ScreenLines(load[0]), std::vector<std::string>(whole.begin() + 1, whole.end()));
  EXPECT_EQ(RowText(load[0], 0).substr(0, 3), "│");
  EXPECT_EQ(RowText(load[0], 24), "Press ENTER to continue ");
  // Colours go along with the rows. The pause's row scrolled in while the hour row's
  // blue on cyan was set: behind the prompt it stays that cyan, as on the caller's
  // terminal, where the whole view has nothing.
  EXPECT_EQ(ScreenAsTerminal(Screen{{load[0].Rows.begin(), load[0].Rows.end() - 1}, 0}, true),
            ScreenAsTerminal(Screen{{example.Load.Rows.begin() + 1, example.Load.Rows.end() - 1}, 0}, true));
  ASSERT_EQ(example.Load.AttributeAt(24, 80), 0x31);
  for (std::size_t column = 25; column <= 80; ++column) {
    EXPECT_EQ(load[0].AttributeAt(24, column), 0x31) << column;
    EXPECT_EQ(example.Load.AttributeAt(25, column), kDefaultAttribute) << column;
  }
  EXPECT_EQ(ScreenAsTerminal(Screen{{load[0].Rows.back()}, 0}, true),
            "\x1b[0;97;40m" + std::string(kEnterPrompt) + "\x1b[0;34;46m" + std::string(56, ' ') + "\x1b[0m\n");
  // On 26 rows the whole chart stays, and the list fits 25.
  EXPECT_EQ(ScreenLines(RenderScreensAtPauses(files.Load, 26).at(0)), whole);
  EXPECT_EQ(ScreenLines(RenderScreensAtPauses(files.Last, 25).at(0)).at(0),
            ScreenLines(example.Last).at(0));
}

// A terminal that erases with the background colour (xterm, tmux, the Linux console)
// fills the row that scrolls in with the colour set at that moment: the colour and HTML
// views show that fill to the end of the row, the plain view only what was drawn, and
// a black fill is no fill at all.
TEST(ScreenTest, RowsViewFillsAScrolledInRowWithTheBackground) {
  const std::string blueFill = "\x1b[0;37;44m";
  struct Case { std::string name, bytes; std::size_t rows; std::vector<std::string> colour, plain; };
  const Case cases[] = {
      {"both rows scroll in blue", "\x16\x01\x17" "1\r\n2\r\n3\r\n", 2,
       {blueFill + "3" + std::string(79, ' ') + "\x1b[0m", blueFill + std::string(80, ' ') + "\x1b[0m"}, {"3", ""}},
      {"the colour at the scroll, not the one after", "1\r\n\x16\x01\x17\r\n\x16\x01\x07X", 2,
       {"\x1b[0m", "\x1b[0;37;40mX" + blueFill + std::string(79, ' ') + "\x1b[0m"},
       {"", "X"}},
      {"the first screen's rows are no scrolled-in rows", "\x16\x01\x17" "1\r\n2", 2,
       {blueFill + "1\x1b[0m", blueFill + "2\x1b[0m"}, {"1", "2"}},
      {"a black background fills nothing", "\x16\x01\x0E" "1\r\n2\r\n3", 2,
       {"\x1b[0;93;40m2\x1b[0m", "\x1b[0;93;40m3\x1b[0m"}, {"2", "3"}},
      {"a clear screen takes the fill away", "\x16\x01\x17" "1\r\n2\r\n3\x0C" "4", 2,
       {blueFill + "4\x1b[0m", "\x1b[0m"}, {"4", ""}},
  };
  for (const Case& c : cases) {
    const std::vector<Screen> screens = RenderScreensAtPauses(c.bytes, c.rows);
    ASSERT_EQ(screens.size(), 1u) << c.name;
    std::vector<std::string> colour;
    std::vector<std::string> plain;
    for (const ScreenRow& row : screens[0].Rows) {
      std::string line;
      AppendTerminalRow(line, row, true);
      colour.push_back(line.substr(0, line.size() - 1));
      line.clear();
      AppendTerminalRow(line, row, false);
      plain.push_back(line.substr(0, line.size() - 1));
    }
    EXPECT_EQ(colour, c.colour) << c.name;
    EXPECT_EQ(plain, c.plain) << c.name;
  }
  // The page paints the fill too.
  std::string html;
  AppendHtmlRow(html, RenderScreensAtPauses("\x16\x01\x17" "1\r\n\r\n", 1).at(0).Rows.at(0));
  EXPECT_EQ(html, "<span class=\"f7 b1\">" + std::string(80, ' ') + "</span>\n");
}

TEST(ScreenTest, RowsViewScrollsClearsAndShowsEachPause) {
  struct Case { std::string name, bytes; std::size_t rows; std::vector<std::vector<std::string>> screens; };
  const std::string prompt = "Press ENTER to continue ";
  const Case cases[] = {
      {"scrolled", "1\r\n2\r\n3\r\n4\r\n5\x01", 3, {{"3", "4", "5" + prompt}}},
      {"short file", "1\r\n2\x01", 4, {{"1", "2" + prompt, "", ""}}},
      {"no pause", "X", 2, {{"X", ""}}},
      {"empty file", "", 2, {{"", ""}}},
      {"a line end after the pause scrolls", "1\r\n2\x01\r\n", 2, {{"1", "2" + prompt}, {"2" + prompt, ""}}},
      {"each pause, a clear between", "A\x01\r\nB\x0C" "C\x01" "D", 3,
       {{"A" + prompt, "", ""}, {"C" + prompt, "", ""}, {"C" + prompt + "D", "", ""}}},
      {"a full last row wraps at the next character", std::string(80, 'x') + "\x01", 1, {{prompt}}},
      {"one row", "1\r\n2\r\n3", 1, {{"3"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> screens;
    for (const Screen& screen : RenderScreensAtPauses(c.bytes, c.rows)) screens.push_back(ScreenLines(screen));
    EXPECT_EQ(screens, c.screens) << c.name;
  }
}

TEST(ScreenTest, AnyBytesRenderInBothViews) {
  // Random files built from the codes and from bytes around them: every view holds
  // kScreenColumns cells a row and the rows view its number of rows.
  std::mt19937 random(7);
  const std::string pieces[] = {"\x16\x01", "\x16\x07", "\x16", "\x10", "\x0C", "\x0B", "\x01", "\r", "\n",
                                std::string(1, '\0'), "\xFF", "A", std::string(79, 'w')};
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int k = std::uniform_int_distribution<int>(0, 60)(random); k > 0; --k) {
      bytes += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    }
    for (const ScreenRow& row : RenderDisplayFile(bytes).Rows) ASSERT_EQ(row.size(), kScreenColumns);
    const std::size_t rows = std::uniform_int_distribution<std::size_t>(1, 30)(random);
    for (const Screen& screen : RenderScreensAtPauses(bytes, rows)) ASSERT_EQ(screen.Rows.size(), rows);
  }
}

TEST(ScreenTest, ReadableNames) {
  struct Case { std::string name, readable; };
  const Case cases[] = {
      {"LASTCALL.BBS", "LASTCALL.BBS"},
      {"gr\xC3\xBCne.bbs", "gr\xC3\xBCne.bbs"},                  // UTF-8 stays UTF-8
      {"GR\x81NE.BBS", "GR\xC3\xBCNE.BBS"},                      // CP437 becomes its glyphs
      {"a\x1B[2Jb", "a\\x1b[2Jb"},
      {"line\nbreak\r\ttab\x7F", "line\\nbreak\\r\\ttab\\x7f"},
      {"csi \xC2\x9B" "2J", "csi \\xc2\\x9b2J"},                // a control character in UTF-8
      {"\x9B" "2J \x81", "\xC2\xA2" "2J \xC3\xBC"},             // in CP437 0x9B is a cent sign
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadableName(c.name), c.readable) << c.name;
}

TEST(ScreenTest, ViewerShowsThePauseAndTheRowsView) {
  TempDir dir;
  dir.Write("chart.bbs", RunExampleFiles().Load);
  testing::BinaryOptions options;
  options.Arguments = {"--plain", "chart.bbs"};
  testing::RunResult whole = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(whole.ExitCode, 0) << whole.ErrorOutput;
  EXPECT_EQ(std::count(whole.Output.begin(), whole.Output.end(), '\n'), 26);
  EXPECT_EQ(whole.Output.substr(0, 3), "┌");
  EXPECT_TRUE(whole.Output.ends_with("\nPress ENTER to continue \n"));
  options.Arguments = {"--plain", "--rows", "25", "chart.bbs"};
  testing::RunResult rows = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(rows.ExitCode, 0) << rows.ErrorOutput;
  EXPECT_EQ(rows.Output, whole.Output.substr(whole.Output.find('\n') + 1));
  options.Arguments = {"--html", "--rows", "25", "chart.bbs", "chart.bbs"};
  testing::RunResult html = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(html.ExitCode, 0);
  EXPECT_EQ(html.Output.find("┌"), std::string::npos);
  for (std::string_view wrong : {"0", "1000", "x", "25x", ""}) {
    options.Arguments = {"--rows", std::string(wrong), "chart.bbs"};
    testing::RunResult result = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
    EXPECT_EQ(result.ExitCode, 2) << wrong;
    EXPECT_TRUE(result.ErrorOutput.starts_with("korven-view: --rows needs a number of rows from 1 to 999\n")) << wrong;
  }
  options.Arguments = {"chart.bbs", "--rows"};
  EXPECT_EQ(testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options).ExitCode, 2);
}

// "-" is the standard input, as the board's files come through a pipe; after "--"
// every word is a file, "-" and words that look like options included.
TEST(ScreenTest, ViewerReadsTheStandardInputAndTakesFilesAfterTheOptionsEnd) {
  TempDir dir;
  const ExampleFiles files = RunExampleFiles();
  dir.Write("chart.bbs", files.Load);
  dir.Write("-", files.Last);
  dir.Write("--rows", files.Load);
  testing::BinaryOptions options;
  options.Arguments = {"--plain", "chart.bbs"};
  const std::string chart = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options).Output;
  options.Arguments = {"--plain", "./-"};
  const std::string list = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options).Output;
  ASSERT_NE(chart, list);

  options.Arguments = {"--plain", "-"};
  options.Input = files.Load;
  testing::RunResult piped = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(piped.ExitCode, 0) << piped.ErrorOutput;
  EXPECT_TRUE(testing::SameBytes(piped.Output, chart));

  options.Arguments = {"--plain", "--", "-", "--rows"};
  testing::RunResult named = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(named.ExitCode, 0) << named.ErrorOutput;
  EXPECT_TRUE(testing::SameBytes(named.Output, list + chart));

  options.Arguments = {"--html", "-", "--", "-"};
  testing::RunResult page = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(page.ExitCode, 0) << page.ErrorOutput;
  EXPECT_NE(page.Output.find("<title>standard input, -</title>"), std::string::npos);
}

// One page for all the files, its title naming each file shown (a file that could not
// be read is not shown), their screens one after the other; each run of one colour is
// a box one row high, so the rows' backgrounds do not overlap.
TEST(ScreenTest, ViewerWritesOnePageForAllItsFiles) {
  TempDir dir;
  const ExampleFiles files = RunExampleFiles();
  dir.Write("auslast.bbs", files.Load);
  dir.Write("lastcall.bbs", files.Last);
  testing::BinaryOptions options;
  options.Arguments = {"--html", "auslast.bbs", "missing.bbs", "lastcall.bbs"};
  testing::RunResult result = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.ErrorOutput, "korven-view: cannot read \"missing.bbs\": No such file or directory\n");
  const std::string& page = result.Output;
  auto count = [&page](std::string_view text) {
    std::size_t found = 0;
    for (std::size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count("<html>"), 1u);
  EXPECT_EQ(count("</html>"), 1u);
  EXPECT_EQ(count("<title>"), 1u);
  EXPECT_NE(page.find("<title>auslast.bbs, lastcall.bbs</title>"), std::string::npos);
  // The two files, each a grid of its own.
  EXPECT_EQ(count("<pre>"), 2u);
  const std::string title = "auslast.bbs, lastcall.bbs";
  const std::string first = ScreenAsHtml(RenderDisplayFile(files.Load), title);
  const std::string second = ScreenAsHtml(RenderDisplayFile(files.Last), title);
  const std::string_view bodyStart = "<body><pre>";
  EXPECT_TRUE(testing::SameBytes(page, first.substr(0, first.size() - kHtmlPageEnd.size()) +
                                           std::string(kHtmlScreenBreak) +
                                           second.substr(second.find(bodyStart) + bodyStart.size())));
  EXPECT_NE(page.find("pre{font-family:'DejaVu Sans Mono','Courier New',monospace;line-height:1.2em;"), std::string::npos);
  EXPECT_NE(page.find("pre span{display:inline-block;height:1.2em;vertical-align:top}"), std::string::npos);
}

// The block characters of a bar are painted as the cells' background in their colour,
// so that a bar shows no line where one row or cell meets the next, whatever the font;
// the rule that paints them comes after the colours' background shorthand, which would
// take the image away. On the code before, they were the font's glyphs.
TEST(ScreenTest, HtmlPaintsBlockCharactersAsTheirCellsBackground) {
  struct Case { std::string name, bytes, row; };
  const Case cases[] = {
      {"a bar of full blocks beside text", "\x16\x01\x0B" "ab\xDB\xDB" "c",
       "<span class=\"f11 b0\">ab</span><span class=\"f11 b0 kf\">  </span><span class=\"f11 b0\">c</span>\n"},
      {"each half in its own cell", "\x16\x01\x1E\xDF\xDC\xDD\xDE",
       "<span class=\"f14 b1 ku\"> </span><span class=\"f14 b1 kd\"> </span><span class=\"f14 b1 kl\"> </span>"
       "<span class=\"f14 b1 kr\"> </span>\n"},
      {"shades stay glyphs", "\xB0\xB1\xB2", "<span class=\"f7 b0\">\u2591\u2592\u2593</span>\n"},
  };
  for (const Case& c : cases) {
    std::string html;
    AppendHtmlRow(html, RenderDisplayFile(c.bytes).Rows.at(0));
    EXPECT_EQ(html, c.row) << c.name;
  }
  const std::string page = HtmlPageStart("x");
  const std::size_t fullBlock = page.find(".kf{background-image:linear-gradient(currentColor,currentColor)}");
  ASSERT_NE(fullBlock, std::string::npos);
  EXPECT_GT(fullBlock, page.find(".b7{background:"));
}

TEST(ScreenTest, ViewerRefusesFilesLargerThanAnyDisplayFile) {
  TempDir dir;
  constexpr std::size_t kLimit = 16u << 20;
  // Line ends alone draw nothing: a file of exactly the limit is read and shows nothing.
  dir.Write("limit.bbs", std::string(kLimit, '\n'));
  dir.Write("over.bbs", std::string(kLimit + 1, '\n'));
  testing::BinaryOptions options;
  options.Arguments = {"limit.bbs", "/dev/zero", "over.bbs"};
  testing::RunResult result = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Output, "");
  EXPECT_EQ(result.ErrorOutput,
            "korven-view: cannot show \"/dev/zero\": larger than 16 MiB, not a display file\n"
            "korven-view: cannot show \"over.bbs\": larger than 16 MiB, not a display file\n");
}

TEST(ScreenTest, ViewerReportsUnreadableFiles) {
  TempDir dir;
  testing::BinaryOptions options;
  options.Arguments = {"missing.bbs"};
  testing::RunResult result = testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.ErrorOutput, "korven-view: cannot read \"missing.bbs\": No such file or directory\n");
  options.Arguments = {"--bogus"};
  EXPECT_EQ(testing::RunBinary(KORVEN_VIEW_BINARY, dir.Path(), options).ExitCode, 2);
}

TEST(ScreenTest, SampleBoardTakesOnlyADayTheCalendarHas) {
  for (const char* today : {"29.02.2026", "31.04.2026", "0.12.2026", "22.13.2026"}) {
    TempDir dir;
    testing::BinaryOptions options;
    options.Arguments = {"--today", today, "."};
    EXPECT_EQ(testing::RunBinary(KORVEN_MKBOARD_BINARY, dir.Path(), options).ExitCode, 2) << today;
    EXPECT_FALSE(dir.Exists("KORVEN.CFG")) << today;
  }
}

TEST(ScreenTest, SampleBoardHidesItsSysop) {
  TempDir dir;
  testing::BinaryOptions options;
  options.Arguments = {"--today", "22.12.2026", "."};
  ASSERT_EQ(testing::RunBinary(KORVEN_MKBOARD_BINARY, dir.Path(), options).ExitCode, 0);
  Settings settings;
  std::string config = dir.Read("KORVEN.CFG");
  for (std::size_t start = 0, end; start < config.size(); start = end + 2) {
    end = config.find("\r\n", start);
    ASSERT_TRUE(ApplySettingsLine(settings, config.substr(start, end - start)));
  }
  ASSERT_EQ(settings.HiddenNames, std::vector<ShortText>{"Sample Sysop"});
  const std::string log = dir.Read(settings.CallerLogPath);
  // The sysop called among the 20 newest calls, so the list has to reach back.
  std::size_t sysopCalls = 0;
  for (std::size_t back = 1; back <= 20; ++back) {
    sysopCalls += log.compare(log.size() - back * kRecordSize, 13, std::string("Sample Sysop\0", 13)) == 0;
  }
  EXPECT_GE(sysopCalls, 1u);

  ASSERT_EQ(testing::RunIn(dir).ExitCode, 0);
  Screen screen = RenderDisplayFile(dir.Read(settings.LastCallPath));
  for (std::size_t row = 4; row < 24; ++row) {
    EXPECT_NE(screen.Text(row, 5, 30).find_first_not_of(' '), std::string::npos) << "line " << row - 3;
    EXPECT_NE(screen.Text(row, 5, 12), "Sample Sysop") << "line " << row - 3;
  }
  EXPECT_EQ(screen.Text(24, 1, kEnterPrompt.size()), kEnterPrompt) << "20 lines, then the pause";
}

}  // namespace
}  // namespace korven
