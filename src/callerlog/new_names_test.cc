// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "callerlog/caller_record.h"
#include "callerlog/in_place.h"
#include "callerlog/log_files.h"
#include "config/board_files.h"
#include "config/new_names.h"

namespace korven {
namespace {

// The names stored on boards by earlier runs must still be known for what they are.
TEST(NewNamesTest, NamesAreTheEightThreeNamesRunsHaveAlwaysMade) {
  struct Case {
    std::string Made;
    std::string Expected;
  };
  const std::vector<Case> cases = {
      {NewLogName(42), "KRV00042.NEW"},
      {KeeperName(99999), "KRV99999.OLD"},
      {KeeperName(100000), "KRV00000.OLD"},  // the number's last five digits
      {JournalName(1234567), "KRV34567.JNL"},
      {NewFileName(35, kNameCharacters, "TMP"), "KRV0000Z.TMP"},
      {NewFileName(36, kNameCharacters, "TMP"), "KRV00010.TMP"},
      {NewFileName(36u * 36 * 36 * 36 * 36 + 1, kNameCharacters, "TMP"), "KRV00001.TMP"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Made, c.Expected);
}

TEST(NewNamesTest, EachKindKnowsItsOwnNamesAndNoOther) {
  struct Case {
    std::string Name;
    bool NewLog, Keeper, Journal, Screen;
  };
  const std::vector<Case> cases = {
      {"KRV00042.NEW", true, false, false, false},
      {"KRV00042.OLD", false, true, false, false},
      {"KRV00042.JNL", false, false, true, false},
      {"KRV0A0Z9.TMP", false, false, false, true},
      {"KRV00042.TMP", false, false, false, true},
      {"KRV0A042.NEW", false, false, false, false},  // a log's names have digits only
      {"krv00042.NEW", false, false, false, false},
      {"KRV0a0z9.TMP", false, false, false, false},
      {"KRV0004.NEW", false, false, false, false},
      {"KRV000042.NEW", false, false, false, false},
      {"KRV00042NEW", false, false, false, false},
      {"KRV00042_NEW", false, false, false, false},
      {"KRV00042.NEWS", false, false, false, false},
      {"XRV00042.JNL", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewLogName(c.Name), c.NewLog) << c.Name;
    EXPECT_EQ(IsKeeperName(c.Name), c.Keeper) << c.Name;
    EXPECT_EQ(IsJournalName(c.Name), c.Journal) << c.Name;
    EXPECT_EQ(IsNewScreenName(c.Name), c.Screen) << c.Name;
  }
}

TEST(NewNamesTest, AFolderRefusesANewFileOnlyForWantOfAccessOrAReadOnlyDisk) {
  for (int error : {EACCES, EPERM, EROFS}) EXPECT_TRUE(FolderRefusesNewFile(error)) << error;
  for (int error : {0, EEXIST, ENOENT, ENOSPC, EIO, EINVAL}) EXPECT_FALSE(FolderRefusesNewFile(error)) << error;
}

// The tries go on only past a taken name, and at most so many times.
TEST(NewNamesTest, NamesAreTriedWhileTakenAndNoLonger) {
  struct Case {
    const char* Name;
    std::vector<int> Answers;  // of the tries in turn; past the end, EEXIST
    int Expected;
    int Tries;
  };
  const std::vector<Case> cases = {
      {"the first is made", {0}, 0, 1},
      {"made after two taken", {EEXIST, EEXIST, 0}, 0, 3},
      {"stopped by another error", {EEXIST, EACCES, 0}, EACCES, 2},
      {"every name taken", {}, EEXIST, kNewNameTries},
  };
  for (const Case& c : cases) {
    int tries = 0;
    const int answer = TryNewNames([&](int n) {
      EXPECT_EQ(n, tries) << c.Name;
      ++tries;
      const auto at = static_cast<std::size_t>(n);
      return at < c.Answers.size() ? c.Answers[at] : EEXIST;
    });
    EXPECT_EQ(answer, c.Expected) << c.Name;
    EXPECT_EQ(tries, c.Tries) << c.Name;
  }
}

std::string Record(char fill, std::size_t at = 0) {
  std::string record(kRecordSize, '\0');
  record[at] = fill;
  return record;
}

// An empty record is one of zero bytes only: a call whose name is empty but that holds
// anything else is a call.
TEST(NewNamesTest, OnlyRecordsOfZeroBytesAreLeftOut) {
  const std::string empty(kRecordSize, '\0');
  const std::string nameless = Record('x', kRecordSize - 1);
  const std::string call = Record('A');
  EXPECT_TRUE(IsEmptyRecord(empty));
  EXPECT_FALSE(IsEmptyRecord(nameless));
  EXPECT_FALSE(IsEmptyRecord(call));
  const std::string records = empty + call + nameless + empty + call + "half";
  EXPECT_EQ(WithoutEmptyRecords(records), call + nameless + call);
  const std::string knownRecords = nameless + "tail";
  const std::unordered_set<std::string_view> known = RecordSet(knownRecords);
  EXPECT_EQ(known.size(), 1u);
  EXPECT_EQ(WithoutEmptyRecords(records, &known), call + call);
}

}  // namespace
}  // namespace korven
