// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "reports/display_codes.h"
#include "reports/last_callers.h"
#include "reports/load_statistic.h"
#include "test_support.h"
#include "textutil/text.h"

namespace korven {
namespace {

using testing::Call;
using testing::TestCall;
using testing::SameBytes;

// Frame lines and title share one width: 76 characters between two corner or bar bytes. With 4
// bytes of attribute in front and 4 of line end behind, each row is 4 + 1 + 76 + 1 + 4 = 86 bytes,
// a figure the offsets in the tests below build on.
const std::string kFrame(76, '\xC4');
// An attribute prefix is four bytes, and the last of them carries the colour. That is why the
// tests look for a colour at offset 3 of a row, cell or list line.
const std::string kTitleAttr = "\x16\x01\x10\xB5";
const std::string kEol = "\x16\x07\r\n";

// Builds the expected block by hand instead of calling WriteTitleBlock, so the two can disagree.
// The caller passes the title already padded. With 76 characters the block is 1 + 3 * 86 = 259
// bytes, and a longer title stretches the middle row alone. The opening byte 0x0C of a whole
// display file comes before this block and is not part of it.
std::string ExpectedTitleBlock(const std::string& centredTitle) {
  return "\x0B" + kTitleAttr + "\xDA" + kFrame + "\xBF" + kEol + kTitleAttr + "\xB3" + centredTitle + "\xB3" + kEol +
         kTitleAttr + "\xC0" + kFrame + "\xD9" + kEol;
}

// Records are appended in the order given, so a call's place in the list is its record index, and
// the first call given counts as the oldest.
CallerLog LogOf(const std::vector<TestCall>& calls) {
  CallerLog log;
  for (const TestCall& call : calls) log.Append(testing::RecordBytes(call));
  return log;
}

using testing::kDayBefore;
using testing::kReported;
using testing::kToday;
using testing::kTitleLineLength;
using testing::kTitleBlockLength;
using testing::kChartRowLength;
using testing::kChartFirstCell;
using testing::kChartCellLength;
using testing::kChartStart;
using testing::kLoadFileLength;
using testing::kListHeaderLength;
using testing::kListStart;


TEST(TitleBlockTest, LayoutFigures) {
  const std::string german = "Wendelbar Auslaststatistik f\x81r ";
  const std::string english = "Wendelbar frequenzystatistic for ";
  const std::string list = "Wendelbar LastCallerStats for ";
  const std::string credit = " by KORVEN for Maximus";
  struct Case { std::string prefix, box; std::size_t left, right; };
  const Case cases[] = {
      {german, "Test Box", 7, 8},
      {german, "", 11, 12},
      {english, "", 10, 11},
      {list, "", 12, 12},
      {german, std::string(23, 'B'), 0, 0},       // exactly 76 characters
      {german, "Gr\x81" "ne Wiese \xE1", 5, 5},    // bytes above 0x7F go through unchanged
  };
  for (const Case& c : cases) {
    std::string out;
    WriteTitleBlock(out, c.prefix, c.box);
    std::string centred = std::string(c.left, ' ') + c.prefix + c.box + credit + std::string(c.right, ' ');
    ASSERT_EQ(centred.size(), 76u) << c.box;
    EXPECT_TRUE(SameBytes(out, ExpectedTitleBlock(centred))) << c.box;
    EXPECT_EQ(out.size(), kTitleBlockLength);
  }
  // A title longer than the field is written whole, with no blanks between the bars.
  std::string out;
  WriteTitleBlock(out, english, std::string(30, 'L'));
  std::string title = english + std::string(30, 'L') + credit;
  EXPECT_TRUE(SameBytes(out, ExpectedTitleBlock(title)));
  EXPECT_EQ(out.size(), 1 + kTitleLineLength + (title.size() + 10) + kTitleLineLength);
}

// The limit counts prefix, name and credit together. The prefix has 33 bytes and the credit 22, so
// a name of 200 gives exactly 255. With 210 only 12 bytes of the credit survive, with 222 none,
// and a name of 300 is itself cut after 222.
TEST(TitleBlockTest, TitleKeepsItsFirst255Bytes) {
  const std::string english = "Wendelbar frequenzystatistic for ";
  const std::string credit = " by KORVEN for Maximus";
  // The cut falls in the credit, right after the board's name, nowhere (255 bytes
  // exactly) and in the name; the block is appended after what out holds.
  for (std::size_t boxLength : {210u, 222u, 200u, 300u}) {
    std::string out = "before";
    WriteTitleBlock(out, english, std::string(boxLength, 'L'));
    std::string title = (english + std::string(boxLength, 'L') + credit).substr(0, 255);
    EXPECT_TRUE(SameBytes(out, "before" + ExpectedTitleBlock(title))) << boxLength;
  }
}

// Overlapping calls add up, so an hour can hold more than 60 minutes: hour 10 gets 60 from the
// first call and 15 from the second, 75 in all. The first call also gives 10 minutes to hour 9 and
// 20 to hour 11. The two calls that cross midnight count just their part on the reported day, 25
// minutes in hour 0 and 15 in hour 23.
TEST(LoadStatisticTest, WorkedExampleMinutes) {
  CallerLog log = LogOf({Call(kReported, 9, 50, kReported, 11, 20), Call(kReported, 10, 30, kReported, 10, 45),
                         Call(kDayBefore, 23, 40, kReported, 0, 25), Call(kReported, 23, 45, kToday, 0, 10)});
  ASSERT_EQ(FindFirstRecent(log, kToday), std::optional<std::size_t>(0));
  EXPECT_EQ(SumHourMinutes(log, 0, kToday), testing::WorkedExampleMinutes());
}

TEST(LoadStatisticTest, WorkedExampleFile) {
  const HourMinutes minutes = testing::WorkedExampleMinutes();
  std::string file = LoadStatisticFile(minutes, 2, "Test Box", false);
  ASSERT_EQ(file.size(), kLoadFileLength);

  const std::string empty = "\x16\x01\x10\x95\xB0\xB0\x16\x01\x10\x95\xB0";
  std::string row12 = "\x16\x01\x10\xCB" "60%  ";
  for (int h = 0; h < 10; ++h) row12 += empty;
  row12 += "\x16\x01\x10\xAA\xDB\xDB\x16\x01\x10\x95\xB0";
  for (int h = 11; h < 24; ++h) row12 += empty;
  row12 += "\x16\x07\r\n";
  ASSERT_EQ(row12.size(), kChartRowLength);
  const std::size_t bodyStart = kChartStart;
  EXPECT_TRUE(SameBytes(file.substr(bodyStart + (20 - 12) * kChartRowLength, kChartRowLength), row12));

  // Every cell filled exactly where the minutes pass the row's threshold of 6 r.
  const unsigned char bands[] = {0xDD, 0xAA, 0xAE, 0xBB};
  for (int row = 20; row >= 1; --row) {
    std::size_t rowStart = bodyStart + static_cast<std::size_t>(20 - row) * kChartRowLength;
    std::string label = std::to_string(row * 5) + "%";
    EXPECT_EQ(file.substr(rowStart + 4, 5), label + std::string(5 - label.size(), ' '));
    for (int hour = 0; hour < 24; ++hour) {
      const int top = testing::WorkedExampleTopRow(hour);
      std::size_t cell = rowStart + kChartFirstCell + static_cast<std::size_t>(hour) * kChartCellLength;
      unsigned char attr = static_cast<unsigned char>(file[cell + 3]);
      if (row <= top) {
        EXPECT_EQ(attr, bands[hour / 6]) << "hour " << hour << " row " << row;
        EXPECT_EQ(file.substr(cell + 4, 2), "\xDB\xDB");
      } else {
        EXPECT_EQ(file.substr(cell, kChartCellLength), empty) << "hour " << hour << " row " << row;
      }
    }
  }
  std::string tail = "\x16\x01\x10\x93" + std::string(80, '\xB0') + "\x16\x01\x10\xB1" +
                     " Uhr: 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23" +
                     "\x16\x07\r\n" + "\x16\x01\x10\x8F\x01";
  EXPECT_TRUE(SameBytes(file.substr(bodyStart + 20 * kChartRowLength), tail));
  EXPECT_EQ(file.substr(0, 1), "\x0C");
  EXPECT_EQ(file.substr(1, kTitleBlockLength).find("Wendelbar Auslaststatistik f\x81r Test Box by KORVEN for Maximus"),
            99u);
}

TEST(LoadStatisticTest, Thresholds) {
  struct Case { std::string name; int tasks; int minutes; int filledRows; };
  for (const Case& c : {Case{"no tasks, one minute", 0, 1, 20}, Case{"no tasks, no minute", 0, 0, 0},
                        Case{"exactly a threshold", 2, 36, 5}, Case{"full capacity", 2, 120, 19},
                        Case{"over capacity", 2, 121, 20}, Case{"far over capacity", 1, 1000, 20}}) {
    HourMinutes minutes{};
    minutes[13] = static_cast<std::uint16_t>(c.minutes);
    std::string file = LoadStatisticFile(minutes, static_cast<std::uint8_t>(c.tasks), "", true);
    int filled = 0;
    for (int row = 1; row <= 20; ++row) {
      std::size_t cell =
          kChartStart + static_cast<std::size_t>(20 - row) * kChartRowLength + kChartFirstCell + 13 * kChartCellLength;
      filled += file[cell + 3] == '\xAE' ? 1 : 0;
    }
    EXPECT_EQ(filled, c.filledRows) << c.name;
  }
}

// The age of the log-in date decides first: 1 starts the count at the log-in time, 2 starts it at
// midnight, and any other age adds nothing. Then a log-off aged 1 ends the count at its time, a
// later one at minute 1440, and an older one drops the call. Where the end is not after the start
// nothing is added, as with hour 31 and minute 63 on both sides. An end at 25:00 is minute 1500,
// but hour 23 stops at 1440, which leaves 30 minutes.
TEST(LoadStatisticTest, WhichMinutesCount) {
  const Date threeAgo{19, 12, 2026};
  struct Case { std::string name; TestCall call; std::vector<std::pair<int, int>> minutes; };
  const Case cases[] = {
      {"across the reported day's start", Call(kDayBefore, 23, 40, kReported, 0, 25), {{0, 25}}},
      {"across the reported day's end", Call(kReported, 23, 45, kToday, 0, 10), {{23, 15}}},
      {"over three hours", Call(kReported, 10, 50, kReported, 13, 10), {{10, 10}, {11, 60}, {12, 60}, {13, 10}}},
      {"within one hour", Call(kReported, 10, 20, kReported, 10, 30), {{10, 10}}},
      {"the whole reported day", Call(kDayBefore, 12, 0, kToday, 1, 0), {}},
      {"began today", Call(kToday, 0, 5, kToday, 1, 0), {}},
      {"began three days ago", Call(threeAgo, 10, 0, kToday, 1, 0), {}},
      {"ended before the reported day", Call(kDayBefore, 10, 0, kDayBefore, 11, 0), {}},
      {"logoff before login", Call(kReported, 12, 0, kReported, 11, 0), {}},
      {"damaged hour and minute", Call(kReported, 31, 63, kReported, 31, 63), {}},
      {"damaged end past midnight", Call(kReported, 23, 30, kReported, 25, 0), {{23, 30}}},
  };
  for (const Case& c : cases) {
    HourMinutes expected{};
    // All 24 hours are full in this case, so the array is filled here instead of listing 24 pairs
    // in the table.
    if (c.name == "the whole reported day") expected.fill(60);
    for (auto [hour, count] : c.minutes) expected[static_cast<std::size_t>(hour)] = static_cast<std::uint16_t>(count);
    // Index 0 is passed without asking FindFirstRecent, so calls that search might skip still
    // reach SumHourMinutes, and its own date checks are what is tested.
    EXPECT_EQ(SumHourMinutes(LogOf({c.call}), 0, kToday), expected) << c.name;
  }
}

// The log-off date alone decides, which is why the calls here log in on the same old day. Records
// 0 and 1 ended two or more days before today, so the answer is 2. The search stops there, and the
// old record behind it does not matter.
TEST(LoadStatisticTest, FirstRecent) {
  const Date old{1, 12, 2026};
  CallerLog log = LogOf({Call(old, 1, 0, old, 2, 0), Call(old, 1, 0, kDayBefore, 2, 0), Call(old, 1, 0, kReported, 2, 0),
                         Call(old, 1, 0, old, 2, 0)});
  EXPECT_EQ(FindFirstRecent(log, kToday), std::optional<std::size_t>(2));
  EXPECT_EQ(FindFirstRecent(LogOf({Call(old, 1, 0, old, 2, 0)}), kToday), std::nullopt);
  // A logoff date after today qualifies.
  EXPECT_EQ(FindFirstRecent(LogOf({Call(old, 1, 0, Date{5, 1, 2027}, 2, 0)}), kToday), std::optional<std::size_t>(0));
  // On 1 January the calls that ended on 31 December count.
  const Date newYear{1, 1, 2027};
  const Date silvester{31, 12, 2026};
  CallerLog yearEnd = LogOf({Call(Date{30, 12, 2026}, 1, 0, Date{30, 12, 2026}, 2, 0),
                             Call(silvester, 20, 0, silvester, 21, 30)});
  // Ages are real day differences across the change of year: 30 December is 2 days before 1
  // January and is skipped, 31 December is 1 day before and is taken.
  ASSERT_EQ(FindFirstRecent(yearEnd, newYear), std::optional<std::size_t>(1));
  HourMinutes expected{};
  expected[20] = 60;
  expected[21] = 30;
  EXPECT_EQ(SumHourMinutes(yearEnd, 1, newYear), expected);
}

// Kilobytes are kept up to 1023, and from 1024 on whole megabytes are shown with the remainder
// dropped: 2047 is still 1Mb, and 65535, the largest value 16 bits hold, is 63Mb.
TEST(LastCallersTest, SizeText) {
  struct Case { std::uint16_t kilobytes; std::string_view text; };
  for (const Case& c : {Case{0, "0Kb"}, Case{999, "999Kb"}, Case{1000, "1000Kb"}, Case{1023, "1023Kb"},
                        Case{1024, "1Mb"}, Case{2047, "1Mb"}, Case{2048, "2Mb"}, Case{65535, "63Mb"}}) {
    EXPECT_EQ(SizeText(c.kilobytes), c.text) << c.kilobytes;
  }
}

// The stamps are packed DOS dates and times. 0x5798 holds year 43 counted from 1980, month 12 and
// day 24, so 24.12.2023. 0x80A0 is 16:05 and 0x8520 is 16:41. kSampleLine spells out the line for
// these values, so a change to one needs the other changed too.
CallerRecord SampleRecord() {
  CallerRecord record;
  record.SetCallerName("Sample Caller");
  record.SetLogin(0x5798, 0x80A0);
  record.SetLogoff(0x5798, 0x8520);
  record.SetDownloadKb(2048);
  record.SetUploadKb(0);
  record.SetTaskNumber(1);
  return record;
}

// The line from the name column on, 78 bytes: fields of 30, 18, 9, 5, 5 and 2 characters with one
// blank between neighbours, then the 4-byte line end. Attribute and position are left out because
// CallerLine does not write them.
const std::string kSampleLine = "Sample Caller" + std::string(17, ' ') + " " + "24.12.2023 16:05  " + " " +
                                " 16:41   " + " " + "  2Mb" + " " + "  0Kb" + " " + " 1" + "\x16\x07\r\n";

// Three equal calls make the lines differ in position and colour alone, so the alternation 0x9E,
// 0xDE, 0x9E stands out. The header line ends in a plain CR LF, unlike the call lines, which have
// 0x16 0x07 before theirs.
TEST(LastCallersTest, WorkedExampleFile) {
  CallerLog log;
  for (int i = 0; i < 3; ++i) {
    CallerRecord record = SampleRecord();
    log.Append(std::string_view(record.Bytes.data(), record.Bytes.size()));
  }
  std::string centred = std::string(8, ' ') + "Wendelbar LastCallerStats for Test Box by KORVEN for Maximus" +
                        std::string(8, ' ');
  // Built by appending: g++ 12 takes a literal put before a temporary string for an
  // overlapping copy (-Wrestrict) in optimised builds.
  std::string expected = "\x0C";
  expected += ExpectedTitleBlock(centred);
  expected += "\x16\x01\x10\x82"
              "Pos Name:                          CallIn:             LogOff:    Down  Up Task\r\n";
  expected += "\x16\x01\x10\x9E  1 " + kSampleLine + "\x16\x01\x10\xDE  2 " + kSampleLine;
  expected += "\x16\x01\x10\x9E  3 " + kSampleLine + "\x16\x01\x10\x8F\x01";
  EXPECT_TRUE(SameBytes(LastCallersFile(log, "Test Box"), expected));
}

TEST(LastCallersTest, HeaderColumns) {
  ASSERT_EQ(kListHeader.size(), kListHeaderLength);
  for (const auto& [word, column] : testing::kListHeaderColumns) {
    EXPECT_EQ(kListHeader.find(word), column - 1) << word;
  }
}

// The name field has 36 bytes but the list shows 30, so a full field loses its last 6. The name
// ends at the first NUL, and the column is filled up with blanks from there. Other bytes pass
// unchanged, control bytes included.
TEST(LastCallersTest, NameColumn) {
  struct Case { std::string name; std::string field; std::string shown; };
  // The NUL is added as a single character because a string built from one literal would end at it
  // and lose the remains behind.
  std::string remains = std::string("Bob") + '\0' + "ld Longer Name";
  const Case cases[] = {
      {"full field", std::string(36, 'N'), std::string(30, 'N')},
      {"short name with an older name behind its NUL", remains, "Bob" + std::string(27, ' ')},
      {"no name at all", std::string(36, '\0'), std::string(30, ' ')},
      {"CP437 letters", "J\x81rgen M\x94ller", "J\x81rgen M\x94ller" + std::string(17, ' ')},
      {"control bytes before the NUL", "A\x01\x1B[2J", "A\x01\x1B[2J" + std::string(24, ' ')},
  };
  for (const Case& c : cases) {
    CallerRecord record = SampleRecord();
    std::fill(record.Bytes.begin(), record.Bytes.begin() + 36, '\0');
    // The field is written byte by byte, so that the remains behind a NUL reach the record exactly
    // as given.
    std::copy(c.field.begin(), c.field.end(), record.Bytes.begin());
    EXPECT_TRUE(SameBytes(CallerLine(record).substr(0, 30), c.shown)) << c.name;
    EXPECT_EQ(CallerLine(record).substr(30), kSampleLine.substr(30)) << c.name;
  }
}

// The widths 5, 5 and 2 are minimums. Shorter values are right-aligned, as in "  0Kb", while
// 1000Kb or task 100 take the room they need and push the rest of the line to the right.
TEST(LastCallersTest, WideFieldsAreWrittenWhole) {
  struct Case { std::uint16_t down, up, task; std::string_view columns; };
  for (const Case& c : {Case{1000, 0, 100, "1000Kb   0Kb 100"}, Case{1023, 1023, 65535, "1023Kb 1023Kb 65535"},
                        Case{65535, 1024, 9, " 63Mb   1Mb  9"}}) {
    CallerRecord record = SampleRecord();
    record.SetDownloadKb(c.down);
    record.SetUploadKb(c.up);
    record.SetTaskNumber(c.task);
    EXPECT_EQ(CallerLine(record).substr(30), " 24.12.2023 16:05    16:41    " + std::string(c.columns) + "\x16\x07\r\n")
        << c.columns;
  }
}

// Every column at its widest, on all 20 lines, and a title that fills its 255 bytes:
// the whole file, byte for byte. The name is cut to its 30 columns; the dates and times
// are the largest the packed words hold; the sizes take six characters and the task
// five, more than their columns, which pushes the line's end out.
TEST(LastCallersTest, WidestFieldsOnEveryLine) {
  CallerLog log;
  for (int i = 0; i < 25; ++i) {
    CallerRecord record;
    record.SetCallerName("Widest Name Of Them All " + std::to_string(100000 + i) + "XYZ");
    record.SetLogin(0xFFFF, 0xFFFF);
    record.SetLogoff(0xFFFF, 0xBF7F);
    record.SetDownloadKb(1023);
    record.SetUploadKb(1000);
    record.SetTaskNumber(65535);
    log.Append(std::string_view(record.Bytes.data(), record.Bytes.size()));
  }
  const std::string box(300, '\xDB');
  std::string expected = "\x0C";
  expected += ExpectedTitleBlock(("Wendelbar LastCallerStats for " + box).substr(0, 255));
  expected += "\x16\x01\x10\x82"
              "Pos Name:                          CallIn:             LogOff:    Down  Up Task\r\n";
  for (int k = 1; k <= 20; ++k) {
    expected += k % 2 == 1 ? "\x16\x01\x10\x9E" : "\x16\x01\x10\xDE";
    expected += (k < 10 ? "  " : " ") + std::to_string(k) + " ";
    expected += "Widest Name Of Them All " + std::to_string(100000 + 25 - k).substr(0, 6) + " ";
    expected += "31.15.2107 31:63    23:59    1023Kb 1000Kb 65535\x16\x07\r\n";
  }
  expected += "\x16\x01\x10\x8F\x01";
  EXPECT_TRUE(SameBytes(LastCallersFile(log, box), expected));
}

TEST(LastCallersTest, AtMostTwentyNewestCallsWithAlternatingBands) {
  CallerLog log;
  for (int i = 0; i < 25; ++i) {
    CallerRecord record = SampleRecord();
    record.SetCallerName("Caller " + std::to_string(i));
    log.Append(std::string_view(record.Bytes.data(), record.Bytes.size()));
  }
  std::string file = LastCallersFile(log, "");
  std::size_t listStart = kListStart;
  std::size_t lineLength = 4 + 4 + kSampleLine.size();
  ASSERT_EQ(file.size(), listStart + 20 * lineLength + 5);
  for (int k = 1; k <= 20; ++k) {
    std::string line = file.substr(listStart + static_cast<std::size_t>(k - 1) * lineLength, lineLength);
    EXPECT_EQ(static_cast<unsigned char>(line[3]), k % 2 == 1 ? 0x9E : 0xDE) << k;
    std::string position = std::to_string(k);
    EXPECT_EQ(line.substr(4, 4), std::string(3 - position.size(), ' ') + position + " ");
    EXPECT_EQ(line.substr(8, 10), "Caller " + std::to_string(25 - k) + (25 - k < 10 ? "  " : " "));
  }
}

TEST(LastCallersTest, HiddenNameSpellings) {
  // The name field as the board leaves it: the name, then NUL bytes, possibly with
  // remains of an older name behind the first NUL.
  struct Case { std::string field; bool hidden; };
  const std::string hide = "HIDE  anna   berger ";
  const Case cases[] = {
      {"Anna Berger", true},
      {"ANNA BERGER", true},
      {"aNNA bERGER", true},
      {"Anna   Berger", true},            // runs of blanks count as one
      {"  Anna Berger  ", true},          // blanks at either end do not count
      {std::string("Anna Berger\0Older Name", 22), true},  // only the bytes up to the first NUL
      {"Anna Bergerova", false},
      {"Anna", false},
      {"AnnaBerger", false},
      {"Anna\tBerger", false},            // only the blank separates words
      {"Anna Berger Jr", false},
      {std::string("Anna\0Berger", 11), false},
      {"", false},
  };
  Settings settings;
  // The hidden name goes through the settings parser, so its uneven blanks and lower case take the
  // same way as a line of the configuration.
  ASSERT_TRUE(ApplySettingsLine(settings, hide));
  for (const Case& c : cases) {
    CallerRecord record = SampleRecord();
    std::fill(record.Bytes.begin(), record.Bytes.begin() + 36, '\0');
    std::copy(c.field.begin(), c.field.end(), record.Bytes.begin());
    EXPECT_EQ(IsHiddenCall(record, settings.HiddenNames), c.hidden) << '"' << c.field << '"';
  }

  // Only a to z match in either case: CP437 letters are compared as they are.
  struct Pair { std::string hidden, name; bool match; };
  const Pair pairs[] = {
      {"J\x81rgen M\x94ller", "j\x81rgen m\x94ller", true},
      {"J\x81rgen M\x94ller", "J\x9Argen M\x99ller", false},  // the upper-case CP437 umlauts
      {"\x8E" "rger", "\x84rger", false},
      {"Sysop 1", "SYSOP 1", true},
  };
  for (const Pair& p : pairs) {
    CallerRecord record = SampleRecord();
    record.SetCallerName(p.name);
    EXPECT_EQ(IsHiddenCall(record, std::vector<ShortText>{p.hidden}), p.match) << p.hidden << " / " << p.name;
  }
  // A name that fills the field matches; a hidden name longer than the field never does.
  CallerRecord full = SampleRecord();
  // With 36 characters there is no NUL in the field, and the name must end where the field ends,
  // not run on into the bytes behind it.
  full.SetCallerName(std::string(36, 'X'));
  EXPECT_TRUE(IsHiddenCall(full, std::vector<ShortText>{std::string(36, 'x')}));
  EXPECT_FALSE(IsHiddenCall(full, std::vector<ShortText>{std::string(37, 'x')}));
}

// The comparison walks the name field where it lies; it must agree with the plain
// definition (the words up to the first NUL, joined by single blanks, a to z upper-cased,
// equal to the hidden name's form) for every field, hidden names with NUL bytes too.
TEST(LastCallersTest, HiddenNamesAgreeWithTheirDefinition) {
  auto compared = [](std::string_view text) { return UpperText(WordsJoined(text, 1)); };
  const std::vector<ShortText> hiddenNames = {"anna berger", "Anna", "A B", "x", "", std::string("Anna\0Berger", 11), "  ",
                                               std::string(36, 'a')};
  // Fields of the bytes that decide: the letters of the names in either case, blanks,
  // NUL and a byte that is no letter.
  const std::string alphabet = std::string("aAbBn ", 6) + std::string(1, '\0') + "\x84";
  // A fixed start value gives the same fields in each run, so a failure can be repeated. The draws
  // below shift the state right first, because the low bits of such a generator repeat after short
  // periods.
  std::uint32_t state = 12345;
  std::size_t fields = 0, matches = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string field;
    // Random fields alone would seldom spell a hidden name, so every third round starts from one
    // and changes just what the comparison must ignore.
    if (round % 3 == 0) {
      // A hidden name, respelled: cases swapped, blanks added around and between words.
      const ShortText& name = hiddenNames[static_cast<std::size_t>(round / 3) % hiddenNames.size()];
      for (char c : name) {
        state = state * 1103515245u + 12345u;
        if (c == ' ' && (state >> 16) % 2 == 0) field += ' ';
        // Lower-case letters are 32 above their capitals, so subtracting 32 respells about half of
        // them; other characters stay as they are.
        field += (state >> 20) % 2 == 0 && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      }
      if ((state >> 24) % 3 == 0) field = " " + field;
      if ((state >> 26) % 3 == 0) field += " ";
    } else {
      state = state * 1103515245u + 12345u;
      std::size_t length = (state >> 16) % 12;
      for (std::size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        field += alphabet[(state >> 16) % alphabet.size()];
      }
    }
    // A blank added to the hidden name of 36 letters makes the field too long, and copying it
    // would overwrite the record bytes behind the name.
    if (field.size() > kCallerNameSize) continue;
    CallerRecord record;
    std::copy(field.begin(), field.end(), record.Bytes.begin());
    std::string_view shown(record.Bytes.data(), kCallerNameSize);
    // Without a NUL find returns the largest possible value, and the minimum turns that into the
    // whole field.
    shown = shown.substr(0, std::min(shown.find('\0'), shown.size()));
    for (const ShortText& hidden : hiddenNames) {
      bool expected = compared(shown) == compared(hidden);
      ASSERT_EQ(IsHiddenCall(record, std::vector<ShortText>{hidden}), expected)
          << '"' << field << "\" against \"" << hidden << '"';
      matches += expected ? 1 : 0;
    }
    ++fields;
  }
  // The respelled names must have matched often enough for the table to mean something.
  EXPECT_GT(matches, fields / 10);
}

// Records named as given, oldest first, each with its own log-in minute so that lines
// can be told apart.
CallerLog NamedLog(const std::vector<std::string>& names) {
  CallerLog log;
  for (std::size_t i = 0; i < names.size(); ++i) {
    CallerRecord record = SampleRecord();
    record.SetCallerName(names[i]);
    // The remainder keeps the minute valid in logs of more than 60 records; lines can be told
    // apart by minute up to that length.
    record.SetLogin(0x5798, static_cast<PackedTime>(PackTime(16, static_cast<std::uint16_t>(i % 60))));
    log.Append(std::string_view(record.Bytes.data(), record.Bytes.size()));
  }
  return log;
}

TEST(LastCallersTest, HiddenCallsTakeNoLine) {
  // Two callers and the sysop: the list without the sysop's calls is, byte for byte,
  // the list of a log in which the sysop never called.
  const std::vector<ShortText> hidden = {"Sample Sysop"};
  CallerRecord caller = SampleRecord();
  CallerRecord sysop = SampleRecord();
  sysop.SetCallerName("Sample Sysop");
  CallerLog log;
  for (const CallerRecord* record : {&caller, &sysop, &caller, &sysop}) {
    log.Append(std::string_view(record->Bytes.data(), record->Bytes.size()));
  }
  std::string centred = std::string(8, ' ') + "Wendelbar LastCallerStats for Test Box by KORVEN for Maximus" +
                        std::string(8, ' ');
  std::string head = "\x0C" + ExpectedTitleBlock(centred) + "\x16\x01\x10\x82" + std::string(kListHeader) + "\r\n";
  // "Sample Sysop" is one letter shorter than "Sample Caller", so one blank is added and the
  // remaining columns are taken over from position 13.
  std::string sysopLine = "Sample Sysop " + kSampleLine.substr(13);
  EXPECT_TRUE(SameBytes(LastCallersFile(log, "Test Box", hidden),
                        head + "\x16\x01\x10\x9E  1 " + kSampleLine + "\x16\x01\x10\xDE  2 " + kSampleLine +
                            "\x16\x01\x10\x8F\x01"));
  // Without HIDE, or with HIDE names that match no call, the bytes are those of the list
  // as it always was.
  const std::string whole = head + "\x16\x01\x10\x9E  1 " + sysopLine + "\x16\x01\x10\xDE  2 " + kSampleLine +
                            "\x16\x01\x10\x9E  3 " + sysopLine + "\x16\x01\x10\xDE  4 " + kSampleLine +
                            "\x16\x01\x10\x8F\x01";
  EXPECT_TRUE(SameBytes(LastCallersFile(log, "Test Box"), whole));
  // None of these is the whole name: two are single words of it and one has a letter too many, so
  // no call may be hidden.
  EXPECT_TRUE(SameBytes(LastCallersFile(log, "Test Box", std::vector<ShortText>{"Sample", "Sysop", "Sample Sysops"}),
                        whole));
}

TEST(LastCallersTest, ListReachesBackPastHiddenCalls) {
  // 50 calls: the newest 25 hold 19 of the sysop's (in two spellings) and one of a
  // co-sysop's. The list shows the 20 newest of the others, reaching back to the 40th
  // newest call.
  std::vector<std::string> names;
  std::vector<std::string> others;
  for (int i = 0; i < 50; ++i) {
    std::string name;
    if (i == 49) name = "Co Sysop";
    else if (i >= 25 && i % 5 != 0) name = i % 2 == 0 ? "Sample Sysop" : "SAMPLE  SYSOP";
    else name = "Caller " + std::to_string(i);
    names.push_back(name);
    if (name.find("ysop") == std::string::npos && name.find("YSOP") == std::string::npos) others.push_back(name);
  }
  const std::vector<ShortText> hidden = {"sample sysop", "co sysop"};
  const CallerLog log = NamedLog(names);
  std::string file = LastCallersFile(log, "Box", hidden);
  // The same bytes as the list of a log without those calls (whose records keep their
  // own log-in minutes).
  CallerLog remaining;
  for (std::size_t i = 0; i < names.size(); ++i) {
    CallerRecord record = log.Record(i);
    if (!IsHiddenCall(record, hidden)) remaining.Append(std::string_view(record.Bytes.data(), record.Bytes.size()));
  }
  ASSERT_EQ(remaining.RecordCount(), 30u);
  ASSERT_EQ(others.size(), 30u);
  EXPECT_TRUE(SameBytes(file, LastCallersFile(remaining, "Box")));
  // Line 20 shows the oldest call listed, and every line its own position and colour.
  std::size_t listStart = kListStart;
  std::size_t lineLength = 4 + 4 + kSampleLine.size();
  ASSERT_EQ(file.size(), listStart + 20 * lineLength + 5);
  for (std::size_t k = 1; k <= 20; ++k) {
    std::string line = file.substr(listStart + (k - 1) * lineLength, lineLength);
    EXPECT_EQ(static_cast<unsigned char>(line[3]), k % 2 == 1 ? 0x9E : 0xDE) << k;
    EXPECT_EQ(line.substr(4, 4), RightAlign(std::to_string(k), 3) + " ");
    const std::string& name = others[others.size() - k];
    EXPECT_EQ(line.substr(8, name.size()), name) << k;
  }
}

TEST(LastCallersTest, FewerThanTwentyShownCallsMakeAShorterList) {
  std::vector<std::string> names(30, "Sample Sysop");
  names[3] = "Caller A";
  names[20] = "Caller B";
  std::string file = LastCallersFile(NamedLog(names), "Box", std::vector<ShortText>{"Sample Sysop"});
  std::size_t listStart = kListStart;
  std::size_t lineLength = 4 + 4 + kSampleLine.size();
  ASSERT_EQ(file.size(), listStart + 2 * lineLength + 5);
  EXPECT_EQ(file.substr(listStart, 18), "\x16\x01\x10\x9E  1 Caller B  ");
  EXPECT_EQ(file.substr(listStart + lineLength, 18), "\x16\x01\x10\xDE  2 Caller A  ");
  // Every call hidden: the header, then the trailer.
  std::string none = LastCallersFile(NamedLog({"Sample Sysop"}), "Box", std::vector<ShortText>{"Sample Sysop"});
  EXPECT_TRUE(SameBytes(none, none.substr(0, listStart) + "\x16\x01\x10\x8F\x01"));
}

TEST(LastCallersTest, HiddenCallsInBothBuildsAndLanguages) {
  // The sysop calls between the callers, also long enough to fill chart cells, and on
  // old days that pruning drops. Hiding the sysop changes the list alone: the chart
  // still counts the sysop's minutes, and the pruned log keeps the sysop's calls.
  const Date old{1, 12, 2026};
  std::vector<TestCall> calls;
  for (int i = 0; i < 6; ++i) calls.push_back(Call(old, 8, i, old, 9, 0, i % 2 ? "Sample Sysop" : "Old Caller"));
  calls.push_back(Call(kDayBefore, 20, 0, kDayBefore, 20, 30));
  for (int i = 0; i < 24; ++i) {
    std::uint16_t hour = static_cast<std::uint16_t>(i);
    // Every third hour belongs to the sysop, 8 of the 24 calls. If hiding also took their minutes
    // away, those columns would be missing and the chart comparison below would fail.
    std::string name = i % 3 == 0 ? "Sample Sysop" : "Caller " + std::to_string(i);
    calls.push_back(Call(kReported, hour, 0, kReported, hour, 40, name));
  }
  calls.push_back(Call(kToday, 5, 0, kToday, 6, 0, "sample SYSOP"));
  std::string log;
  std::string shownLog;
  for (const TestCall& call : calls) {
    log += testing::RecordBytes(call);
    if (call.Name.find("ysop") == std::string::npos && call.Name.find("YSOP") == std::string::npos) {
      shownLog += testing::RecordBytes(call);
    }
  }
  CallerLog shown;
  shown.Assign(shownLog);
  CallerLog whole;
  whole.Assign(log);

  // Each build and language runs twice on the same log, in separate directories, because a run
  // rewrites the log file and the second would otherwise start from a pruned one.
  for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
    for (bool english : {false, true}) {
      const std::string name = std::string(profile.Name) + (english ? " English" : " German");
      testing::RunOptions options;
      options.Profile = profile;
      if (english) options.Arguments = {"e"};
      testing::TempDir plain;
      plain.Write("KORVEN.CFG", testing::StandardConfig());
      plain.Write(testing::kLogFile, log);
      testing::RunResult plainRun = testing::RunIn(plain, options);
      testing::TempDir hiding;
      // The first line spells the name with other blanks and letters than the log does. The second
      // names nobody, and the run must still end with code 0 and hide no further calls.
      hiding.Write("KORVEN.CFG", testing::StandardConfig() + "HIDE   sample   sysop\r\nhide\r\n");
      hiding.Write(testing::kLogFile, log);
      testing::RunResult hidingRun = testing::RunIn(hiding, options);

      ASSERT_EQ(plainRun.ExitCode, 0) << name << plainRun.ErrorOutput;
      ASSERT_EQ(hidingRun.ExitCode, 0) << name << hidingRun.ErrorOutput;
      EXPECT_EQ(hidingRun.Output, plainRun.Output) << name;
      EXPECT_TRUE(SameBytes(plain.Read(testing::kLastFile), LastCallersFile(whole, "Test Box"))) << name;
      // The expected list is made from the records as they were before the run. Only 16 callers of
      // the reported day remain without the sysop, so the list also reaches back to earlier days.
      EXPECT_TRUE(SameBytes(hiding.Read(testing::kLastFile), LastCallersFile(shown, "Test Box"))) << name;
      EXPECT_EQ(hiding.Read(testing::kLastFile).find("ysop"), std::string::npos) << name;
      EXPECT_TRUE(SameBytes(hiding.Read(testing::kLoadFile), plain.Read(testing::kLoadFile))) << name;
      EXPECT_TRUE(SameBytes(hiding.Read(testing::kLogFile), plain.Read(testing::kLogFile))) << name;
      // Makes sure that pruning took place at all; otherwise the equal log files above would say
      // nothing about hiding and pruning together.
      EXPECT_LT(plain.Read(testing::kLogFile).size(), log.size()) << name << ": pruning dropped the old calls";
    }
  }
}

// The log-in date of the oldest record must lie before yesterday. A first call yesterday is not
// enough, since today's number less 1 is then equal to its number and not greater; one day earlier
// it is. A date after today is not due either.
TEST(LastCallersTest, LoadStatisticIsDueFromTwoDaysBack) {
  const std::uint16_t todayNumber = LowDayNumber(DayNumberOf(kToday));
  struct Case { Date oldest; bool due; };
  for (const Case& c : {Case{kToday, false}, Case{kReported, false}, Case{kDayBefore, true},
                        Case{Date{1, 1, 2000}, true}, Case{Date{1, 1, 2030}, false}}) {
    EXPECT_EQ(LoadStatisticDue(LogOf({Call(c.oldest, 1, 0, c.oldest, 2, 0)}), todayNumber), c.due)
        << c.oldest.Day << "." << c.oldest.Month << "." << c.oldest.Year;
  }
}

}  // namespace
}  // namespace korven
