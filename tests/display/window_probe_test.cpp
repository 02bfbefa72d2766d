// What counts as the page having painted, the event the display tests and the start-up benchmark wait for.
#include <gtest/gtest.h>

#include <optional>

#include "window_probe.hpp"

namespace pelko::test {
namespace {

struct Rgb {
  unsigned char r, g, b;
};

// A 40 x 20 window of one colour, with an optional 4 x 4 patch of another in its middle.
Pixels window_of(Rgb fill, std::optional<Rgb> patch = std::nullopt) {
  Pixels p;
  p.width = 40;
  p.height = 20;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const bool in_patch = patch && x >= 18 && x < 22 && y >= 8 && y < 12;
      const Rgb c = in_patch ? *patch : fill;
      p.rgb += static_cast<char>(c.r);
      p.rgb += static_cast<char>(c.g);
      p.rgb += static_cast<char>(c.b);
    }
  }
  return p;
}

constexpr Rgb background{10, 13, 20};
constexpr Rgb white{255, 255, 255};
constexpr Rgb black{0, 0, 0};

TEST(ShowsContent, OnlyBrightContentOverADarkBackgroundIsThePage) {
  struct Case {
    const char* name;
    Pixels pixels;
    bool page;
  };
  const Case cases[] = {
      {"not on screen", Pixels{}, false},
      {"the dark background alone", window_of(background), false},
      {"an unpainted window", window_of(black), false},
      {"a web view's blank white before its page", window_of(white), false},
      {"dim title-bar glyphs only", window_of(background, Rgb{81, 81, 81}), false},
      {"the logo on the background", window_of(background, Rgb{240, 120, 40}), true},
      {"light text on the background", window_of(background, Rgb{242, 242, 242}), true},
      {"a bright blue button", window_of(background, Rgb{0, 113, 221}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shows_content(c.pixels), c.page) << c.name;
  }
}

}  // namespace
}  // namespace pelko::test
