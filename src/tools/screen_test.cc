// What KORVEN's display files look like on the caller's screen, checked on a rendered
// character grid rather than on bytes.
#include "tools/screen.h"

#include <gtest/gtest.h>

#include "callerlog/caller_log.h"
#include "config/settings.h"

#include "test_support.h"

namespace korven {
namespace {

using testing::Call;
using testing::CallSpec;
using testing::TempDir;

constexpr Date kToday{22, 12, 2026};
constexpr Date kReported{21, 12, 2026};
constexpr Date kDayBefore{20, 12, 2026};


// Runs KORVEN on the load example of two lines and returns both screens.
struct Screens {
  Screen Load, Last;
};

Screens RunExample(std::string_view boxName) {
  TempDir dir;
  dir.Write("KORVEN.CFG", testing::StandardConfig(boxName, 2));
  std::string log;
  log += testing::RecordBytes(Call(Date{10, 12, 2026}, 8, 0, Date{10, 12, 2026}, 9, 0, "Old Caller"));
  log += testing::RecordBytes(Call(kReported, 9, 50, kReported, 11, 20, "Ann"));
  log += testing::RecordBytes(Call(kReported, 10, 30, kReported, 10, 45, "Bert Longername-Sampleman III"));
  log += testing::RecordBytes(Call(kDayBefore, 23, 40, kReported, 0, 25, "C"));
  CallSpec last = Call(kReported, 23, 45, kToday, 0, 10, "Dora");
  last.DownloadKb = 2048;
  last.UploadKb = 17;
  last.Task = 3;
  log += testing::RecordBytes(last);
  dir.Write(testing::kLogFile, log);
  EXPECT_EQ(testing::RunIn(dir).ExitCode, 0);
  return {RenderDisplayFile(dir.Read(testing::kLoadFile)), RenderDisplayFile(dir.Read(testing::kLastFile))};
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
  for (auto [word, column] : {std::pair<std::string, std::size_t>{"Pos", 1}, {"Name:", 5}, {"CallIn:", 36},
                              {"LogOff:", 56}, {"Down", 67}, {"Up", 73}, {"Task", 76}}) {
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
  const std::pair<int, int> filledUpTo[] = {{0, 4}, {9, 1}, {10, 12}, {11, 3}, {23, 2}};
  for (int percent = 100; percent >= 5; percent -= 5) {
    const std::size_t row = 3 + static_cast<std::size_t>(100 - percent) / 5;
    std::string label = std::to_string(percent) + "%";
    EXPECT_EQ(screen.Text(row, 1, 5), label + std::string(5 - label.size(), ' '));
    for (int hour = 0; hour < 24; ++hour) {
      int top = 0;
      for (auto [h, t] : filledUpTo) top = h == hour ? t : top;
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
  EXPECT_GE(sysopCalls, 2u);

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
