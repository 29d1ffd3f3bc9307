// SPDX-License-Identifier: MIT
#include "config/node_logs.h"

#include <gtest/gtest.h>

#include <string>

namespace korven {
namespace {

// The names the board itself gives its lines' logs (its file_callers setting), for lines
// 1, 2, 10 and 255, and line 0.
TEST(NodeLogNamesTest, TheBoardsOwnNamesForEachLine) {
  struct Case {
    const char* Pattern;
    const char* Names[5];  // lines 0, 1, 2, 10, 255
  };
  const Case cases[] = {
      {"callers*", {"callers00.bbs", "callers01.bbs", "callers02.bbs", "callers0a.bbs", "callersff.bbs"}},
      {"callers%K", {"callers00.bbs", "callers01.bbs", "callers02.bbs", "callers0a.bbs", "callersff.bbs"}},
      {"callers%k", {"callers0.bbs", "callers1.bbs", "callers2.bbs", "callers10.bbs", "callers255.bbs"}},
      {"callers*.bbs", {"callers00.bbs", "callers01.bbs", "callers02.bbs", "callers0a.bbs", "callersff.bbs"}},
      {"callers%K.bbs", {"callers00.bbs", "callers01.bbs", "callers02.bbs", "callers0a.bbs", "callersff.bbs"}},
      {"/bbs/max/log/c*.dat", {"c00.dat", "c01.dat", "c02.dat", "c0a.dat", "cff.dat"}},
      // The first marker only; the others stay as they are.
      {"a*b*", {"a00b*.bbs", "a01b*.bbs", "a02b*.bbs", "a0ab*.bbs", "affb*.bbs"}},
      {"n%k-%K", {"n0-%K.bbs", "n1-%K.bbs", "n2-%K.bbs", "n10-%K.bbs", "n255-%K.bbs"}},
      {"%K*", {"00*.bbs", "01*.bbs", "02*.bbs", "0a*.bbs", "ff*.bbs"}},
  };
  const int lines[] = {0, 1, 2, 10, 255};
  for (const Case& c : cases) {
    EXPECT_TRUE(NamesNodeLogs(c.Pattern)) << c.Pattern;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(NodeLogName(c.Pattern, lines[i]), c.Names[i]) << c.Pattern << ", line " << lines[i];
  }
}

// Only the last part of the path makes the names; a path without a marker there is the
// board's one log, its name as it is (no ".bbs" added).
TEST(NodeLogNamesTest, OnlyAMarkerInTheLastPartNamesLinesLogs) {
  for (const char* path : {"callers.bbs", "CALLERS", "/bbs/*/callers.bbs", "log%k/callers", "callers%", "callers%x", "100%"}) {
    EXPECT_FALSE(NamesNodeLogs(path)) << path;
  }
  EXPECT_EQ(NodeLogPart("/bbs/*/c*"), "c*");
  EXPECT_EQ(NodeLogName("/bbs/*/c*", 3), "c03.bbs");
  EXPECT_EQ(NodeLogName("CALLERS", 3), "CALLERS");
}

}  // namespace
}  // namespace korven
