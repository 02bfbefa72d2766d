#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelko::base {
namespace {

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},  // two, three and four bytes
      {"\xf4\x8f\xbf\xbf", true},                         // U+10FFFF
      {"\xc0\xae", false},                                 // overlong '.'
      {"\xe0\x80\xaf", false},                            // overlong three bytes
      {"\xed\xa0\x80", false},                            // a surrogate
      {"\xf4\x90\x80\x80", false},                        // above U+10FFFF
      {"\xc3", false},                                     // cut short
      {"a\x80", false},                                    // stray continuation
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

// What is not UTF-8 is shown, one U+FFFD per offending byte; what is stays as it is.
TEST(Utf8, LossyFormReplacesEachOffendingByte) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80"},
      {"a\xff" "b", "a" + r + "b"},
      {"\xc0\xae", r + r},              // overlong: both bytes
      {"\xed\xa0\x80", r + r + r},     // a surrogate: all three
      {"\xe2\x82", r + r},              // cut short at the end
      {"\xe2\x82x", r + r + "x"},       // cut short before another character
      {r, r},                              // a real U+FFFD is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.shown) << ::testing::PrintToString(c.bytes);
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.bytes)));
  }
  EXPECT_EQ(display_path(std::filesystem::path("/games/\xffPelko")), "/games/" + r + "Pelko");
}

}  // namespace
}  // namespace pelko::base
