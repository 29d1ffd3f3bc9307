// SPDX-License-Identifier: MIT
#include "reports/web_json.h"

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "test_support.h"
#include "textutil/cp437.h"

namespace korven {
namespace {

using testing::Call;
using testing::kDayBefore;
using testing::kReported;
using testing::kToday;
using testing::SameBytes;
using testing::TestCall;

std::string JsonString(std::string_view cp437) {
  std::string out;
  AppendJsonString(out, cp437);
  return out;
}

// Each byte of a name or of the board's name as the JSON text has it: the CP437 letters
// as their Unicode characters in UTF-8, the two characters JSON quotes escaped, and the
// control codes as JSON escapes, never as the screen's glyphs.
TEST(WebJsonTest, StringsTakeEveryByteAsTheCharacterItStandsFor) {
  struct Case {
    std::string cp437, json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"Anna Berger", "\"Anna Berger\""},
      {"J\x81rgen M\x94ller", "\"J\xC3\xBCrgen M\xC3\xB6ller\""},         // ü ö
      {"Stra\xE1" "e \x9C\xAB", "\"Stra\xC3\x9F" "e \xC2\xA3\xC2\xBD\""},  // ß £ ½
      {"\xC9\xCD\xBB\xDB", "\"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x96\x88\""},  // box drawing, block
      {"\xFF\xFE", "\"\xC2\xA0\xE2\x96\xA0\""},                              // no-break space, square
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\MAX\\", "\"C:\\\\MAX\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x0B\x1B\x1F", 5), "\"\\u0000\\u0001\\u000b\\u001b\\u001f\""},
      {" ~\x7F", "\" ~\x7F\""},  // DEL is no control character of JSON's
      {"/</script>", "\"/</script>\""},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameBytes(JsonString(c.cp437), c.json)) << c.json;
}

TEST(WebJsonTest, TextCharactersOfCp437) {
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    EXPECT_EQ(Cp437Character(static_cast<unsigned char>(byte)), byte);
  }
  for (unsigned byte = 0x80; byte < 0x100; ++byte) {
    EXPECT_EQ(Cp437Character(static_cast<unsigned char>(byte)), Cp437Glyph(static_cast<unsigned char>(byte)));
  }
}

TEST(WebJsonTest, TheDayBefore) {
  struct Case {
    CalendarDate day, before;
  };
  const Case cases[] = {
      {{22, 12, 2026}, {21, 12, 2026}}, {{1, 1, 2027}, {31, 12, 2026}}, {{1, 3, 2024}, {29, 2, 2024}},
      {{1, 3, 2100}, {28, 2, 2100}},   {{1, 3, 2000}, {29, 2, 2000}},  {{1, 5, 2026}, {30, 4, 2026}},
      {{1, 8, 2026}, {31, 7, 2026}},   {{1, 2, 1980}, {31, 1, 1980}},
  };
  for (const Case& c : cases) {
    const CalendarDate before = DayBefore(c.day);
    EXPECT_EQ(IsoDateText(before), IsoDateText(c.before)) << IsoDateText(c.day);
  }
  EXPECT_EQ(IsoDateText({5, 7, 2026}), "2026-07-05");
}

// The stamps' words are unpacked as the list unpacks them, whatever they hold: a damaged
// word gives a 13th month, a 31st hour or a 63rd minute, not a stamp that was checked.
TEST(WebJsonTest, StampsAsTheWordsHoldThem) {
  struct Case {
    std::uint16_t date, time;
    std::string text;
  };
  const Case cases[] = {
      {static_cast<std::uint16_t>((46 << 9) | (12 << 5) | 21), static_cast<std::uint16_t>((9 << 11) | (5 << 5) | 29),
       "2026-12-21T09:05"},
      {0, 0, "1980-00-00T00:00"},
      {0xFFFF, 0xFFFF, "2107-15-31T31:63"},
  };
  for (const Case& c : cases) {
    char text[kIsoStampTextLength];
    const PackedStamp stamp = static_cast<PackedStamp>(c.date) | (static_cast<PackedStamp>(c.time) << 16);
    EXPECT_EQ(std::string(text, PutIsoStampText(text, stamp)), c.text);
  }
}

CallerLog LogOf(const std::vector<TestCall>& calls) {
  CallerLog log;
  for (const TestCall& call : calls) log.Append(testing::RecordBytes(call));
  return log;
}

// A log of three calls, one of them hidden: the file holds the others in the list's
// order, each field as the record has it, and ends with one line end.
TEST(WebJsonTest, TheWholeFile) {
  TestCall first = Call(kDayBefore, 23, 40, kReported, 0, 25, "Anna Berger");
  first.Task = 2;
  first.DownloadKb = 65535;
  first.UploadKb = 1024;
  TestCall sysop = Call(kReported, 9, 0, kReported, 9, 30, "Test Sysop");
  TestCall last = Call(kReported, 10, 30, kToday, 0, 10, "O'Neil \"Bob\"");
  last.Task = 300;
  last.DownloadKb = 7;
  const CallerLog log = LogOf({first, sysop, last});
  const ShortText hidden[] = {"TEST SYSOP"};
  const ListedCalls listed = ListedCallsOf(log, hidden);
  HourMinutes minutes{};
  minutes[0] = 25;
  minutes[23] = 60;
  const std::string json = WebJsonFile(log, listed, minutes, "Caf\x82 \\ Box", kReported, 255);
  EXPECT_TRUE(SameBytes(json,
                        "{\"board\":\"Caf\xC3\xA9 \\\\ Box\",\"day\":\"2026-12-21\",\"lines\":255,"
                        "\"load\":[25,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,60],\"calls\":["
                        "{\"name\":\"O'Neil \\\"Bob\\\"\",\"login\":\"2026-12-21T10:30\",\"logoff\":\"2026-12-22T00:10\","
                        "\"down_kb\":7,\"up_kb\":0,\"line\":300},"
                        "{\"name\":\"Anna Berger\",\"login\":\"2026-12-20T23:40\",\"logoff\":\"2026-12-21T00:25\","
                        "\"down_kb\":65535,\"up_kb\":1024,\"line\":2}]}\n"));
  // Without calls: an empty list.
  EXPECT_TRUE(SameBytes(WebJsonFile(log, ListedCalls{}, HourMinutes{}, "", kReported, 0),
                        "{\"board\":\"\",\"day\":\"2026-12-21\",\"lines\":0,"
                        "\"load\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],\"calls\":[]}\n"));
}

// The name is the field up to its first NUL byte, all 36 bytes when it has none: what
// the board left behind the NUL is no part of it.
TEST(WebJsonTest, NamesEndAtTheFirstNul) {
  struct Case {
    std::string field, json;
  };
  const Case cases[] = {
      {std::string("Anna\0Old Name", 13), "Anna"},
      {std::string(36, 'x'), std::string(36, 'x')},
      {std::string("\0Ghost", 6), ""},
  };
  for (const Case& c : cases) {
    CallerRecord record = testing::MakeRecord(Call(kReported, 9, 0, kReported, 9, 30));
    std::copy(c.field.begin(), c.field.end(), record.Bytes.begin());
    CallerLog log;
    log.Append(std::string_view(record.Bytes.data(), record.Bytes.size()));
    const std::string json = WebJsonFile(log, ListedCallsOf(log, {}), HourMinutes{}, "", kReported, 1);
    EXPECT_NE(json.find("\"calls\":[{\"name\":\"" + c.json + "\",\"login\""), std::string::npos) << json;
  }
}

}  // namespace
}  // namespace korven
