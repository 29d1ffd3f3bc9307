// SPDX-License-Identifier: MIT
#include "config/user_database.h"

#include <string>

#include <gtest/gtest.h>

namespace korven {
namespace {

TEST(UserDatabaseTest, GroupsOfAUserAsTheSystemsFilesTellThem) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "# the board\n"
      "+nis:x:61001:9::/:\n"
      "maxbbs:x:61001:61000:Maximus:/bbs:/bin/sh\n"
      "again:x:61001:7::/:\n"
      "line2:x:61002:0::/bbs:/bin/sh\r\n"
      "broken:x:61003\n"
      "big:x:4294967297:5::/:\n"
      "odd:x:6100a:5::/:\n";
  const std::string group =
      "root:x:0:line2\n"
      "bbs:x:61000:line2,maxbbs\n"
      "uucp:x:10:maxbbs\n"
      "dialout:x:20:maxbbsx,xmaxbbs\n"
      "-old:x:30:maxbbs\n"
      "short:x:40\n"
      "modem:x:50:line2\r\n";
  struct Case {
    std::uint32_t User;
    std::optional<std::vector<std::uint32_t>> Groups;
  };
  const Case cases[] = {
      {0, std::vector<std::uint32_t>{0}},
      // The first entry counts; the NIS line before it does not. Its own group is listed once.
      {61001, std::vector<std::uint32_t>{61000, 10}},
      // Root's group is told like any other: the run is the one that passes it over.
      {61002, std::vector<std::uint32_t>{0, 61000, 50}},
      {61003, std::nullopt},  // no group field
      {61004, std::nullopt},
      // A uid too large or not a number is no uid: not 1 (2^32 + 1 cut to 32 bits), not 6100.
      {1, std::nullopt},
      {6100, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupsInUserDatabase(passwd, group, c.User), c.Groups) << c.User;
  }
  EXPECT_EQ(GroupsInUserDatabase(passwd, "", 61001), (std::vector<std::uint32_t>{61000}));
  EXPECT_EQ(GroupsInUserDatabase("", group, 0), std::nullopt);
}

}  // namespace
}  // namespace korven
