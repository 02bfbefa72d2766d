#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace pelko::base {
namespace {

TEST(UuidTest, TextFormsOfKnownBytes) {
  const Uuid u{0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f, 0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e};
  EXPECT_EQ(to_string(u, true), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(to_string(u, false), "0f8fad5bd9cb469fa16570867728950e");
  EXPECT_EQ(to_string(Uuid{}, true), "00000000-0000-0000-0000-000000000000");
  Uuid ones{};
  ones.fill(0xff);
  EXPECT_EQ(to_string(ones, false), std::string(32, 'f'));
}

// Every draw is version 4 with the RFC 4122 variant, and no two draws are the same.
TEST(UuidTest, RandomVersionFourWithTheRfcVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const Uuid u = uuid_v4();
    EXPECT_EQ(u[6] >> 4, 0x4);
    EXPECT_EQ(u[8] >> 6, 0x2);
    seen.insert(to_string(u, false));
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, FillRandomFillsAllOfALargeBuffer) {
  // Larger than one getrandom call is promised to return at once.
  std::vector<std::uint8_t> bytes(1 << 20, 0);
  fill_random(bytes);
  // Each quarter holds bytes that are not zero: nothing was left unfilled.
  const std::size_t quarter = bytes.size() / 4;
  for (std::size_t q = 0; q < 4; ++q) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(q * quarter);
    EXPECT_GT(std::count_if(begin, begin + static_cast<std::ptrdiff_t>(quarter), [](auto b) { return b != 0; }),
              static_cast<std::ptrdiff_t>(quarter / 2));
  }
}

}  // namespace
}  // namespace pelko::base
