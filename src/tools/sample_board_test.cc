// SPDX-License-Identifier: MIT
// The sample board a seed makes.
#include "tools/sample_board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace korven {
namespace {

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return hash;
}

// A sysop reports a board by its seed and date: the same options make the same log,
// byte for byte, with any compiler, C++ library and byte order.
TEST(SampleBoardTest, SeedMakesTheSameLogEverywhere) {
  struct Case {
    SampleBoardOptions Options;
    std::size_t Records;
    std::uint64_t Hash;
  };
  const Case cases[] = {
      {{.Today = {22, 12, 2026}, .Seed = 7}, 0, 11592614058145675746u},
      {{.Today = {1, 3, 2024}, .Days = 3, .Lines = 9, .Seed = 20261222}, 0, 7793805444394419412u},
      {{.Today = {22, 12, 2026}, .Days = 6, .Records = 8001}, 8001, 2527870438812983199u},
  };
  for (const Case& c : cases) {
    const std::string log = SampleCallerLog(c.Options);
    ASSERT_EQ(log.size() % 128, 0u);
    if (c.Records != 0) {
      EXPECT_EQ(log.size() / 128, c.Records);
    }
    EXPECT_EQ(Fnv1a(log), c.Hash) << "seed " << c.Options.Seed << ", " << log.size() / 128 << " records";
  }
}

}  // namespace
}  // namespace korven
