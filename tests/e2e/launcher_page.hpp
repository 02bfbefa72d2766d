// The launcher's page as a person sees and touches it in the 480 x 280 window: where its controls are and
// what their colours say. Positions were measured once with the page test harness (Chromium, the page's own
// font) at 480 x 280, as getBoundingClientRect of each control; the tests click the centres. The bottom
// block is anchored to the window's bottom and the settings view's top block to its top, so these do not
// move with the status lines in between.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "display/pixels.hpp"

namespace pelko::test::page {

struct Point {
  int x, y;
};
struct Box {
  int left, top, right, bottom;  // right and bottom exclusive
};
struct Colour {
  int r, g, b;
};

// Title bar (both views).
inline constexpr Point gear{406, 18};      // .titlebar-gear 393..420 x 6..30 (main view only)
inline constexpr Point minimise{432, 18};  // .titlebar-min 420..445 x 6..30
inline constexpr Point close{457, 18};     // .titlebar-close 445..470 x 6..30
// Main view: Play spans 17..463 x 196..236 alone and 161..463 x 194..236 beside "Repair launcher"; the
// click and the colour probe use its right part.
inline constexpr Point play{440, 215};
// Settings view: the Experimental switch row 17..463 x 71..132 and the switch inside it.
inline constexpr Point switch_row{240, 101};
inline constexpr Box switch_box{412, 92, 448, 111};
// The progress track runs from 17 to 463; its row depends on the status lines below it.
inline constexpr int track_left = 17;
inline constexpr int track_right = 463;

// The style sheet's colours.
inline constexpr Colour raised{0x20, 0x20, 0x20};  // progress track, disabled Play
inline constexpr Colour play_blue{0x00, 0x71, 0xdd};
inline constexpr Colour bar_blue{0x2f, 0x90, 0xff};  // progress bar, switch on
inline constexpr Colour panel{0x1a, 0x1a, 0x1a};      // the settings row

inline bool near(const Pixels& p, int x, int y, Colour c, int tolerance = 14) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return false;
  return std::abs(p.at(x, y, 0) - c.r) <= tolerance && std::abs(p.at(x, y, 1) - c.g) <= tolerance &&
         std::abs(p.at(x, y, 2) - c.b) <= tolerance;
}

// Enabled Play is blue (up to 12% brighter under the pointer); disabled Play is the raised grey.
inline bool play_enabled(const Pixels& p) { return near(p, play.x, play.y, play_blue, 30); }
inline bool play_disabled(const Pixels& p) { return near(p, play.x, play.y, raised, 6); }

// The settings view shows its panel where the switch row is.
inline bool settings_shown(const Pixels& p) { return near(p, 24, switch_row.y, panel, 4); }

inline bool switch_on(const Pixels& p) {
  int blue = 0;
  for (int y = switch_box.top; y < switch_box.bottom; ++y) {
    for (int x = switch_box.left; x < switch_box.right; ++x) blue += near(p, x, y, bar_blue) ? 1 : 0;
  }
  return blue > 100;
}

// How far a pixel lies from grey towards blue along the line between the track's and the bar's colours
// (0 grey, 1 blue; the bar's antialiased end is a mix); nothing for a pixel off that line.
inline std::optional<double> track_mix(const Pixels& p, int x, int y) {
  const double t = (p.at(x, y, 2) - raised.b) / double(bar_blue.b - raised.b);
  if (t < -0.05 || t > 1.05) return std::nullopt;
  const double r = raised.r + t * (bar_blue.r - raised.r);
  const double g = raised.g + t * (bar_blue.g - raised.g);
  if (std::abs(p.at(x, y, 0) - r) > 12 || std::abs(p.at(x, y, 1) - g) > 12) return std::nullopt;
  return t;
}

struct Track {
  int top = 0, bottom = 0;  // rows, bottom exclusive
  int fill = 0;             // the bar's filled width in pixels, on the middle row
};

// The progress track: the first band of rows from the top, 4 to 12 high, in which every pixel (away from
// the rounded ends) is the track's grey, the bar's blue or a mix of the two; nothing while no track shows.
// A disabled Play is a taller grey band.
inline std::optional<Track> find_track(const Pixels& p) {
  const auto full_row = [&](int y) {
    for (int x = track_left + 6; x < track_right - 6; ++x) {
      if (!track_mix(p, x, y)) return false;
    }
    return true;
  };
  for (int y = 40; y < p.height; ++y) {
    if (!full_row(y)) continue;
    int end = y;
    while (end < p.height && full_row(end)) ++end;
    if (end - y >= 4 && end - y <= 12) {
      Track track{y, end, 0};
      const int middle = (y + end) / 2;
      for (int x = track_left; x < track_right; ++x) track.fill += track_mix(p, x, middle).value_or(0) > 0.5 ? 1 : 0;
      return track;
    }
    y = end;
  }
  return std::nullopt;
}

inline std::optional<int> progress_fill(const Pixels& p) {
  const auto track = find_track(p);
  return track ? std::optional<int>(track->fill) : std::nullopt;
}

// A download, not a check, shows on the track: the percentage stands at the right end of the status line
// above it, in the brightest text colour (the status text itself is dimmer). The indeterminate bar of a
// check can look like a growing bar; the percentage tells them apart.
inline bool percent_shown(const Pixels& p) {
  const auto track = find_track(p);
  if (!track) return false;
  int bright = 0;
  for (int y = std::max(0, track->top - 30); y < track->top - 2; ++y) {
    for (int x = track_right - 50; x < track_right; ++x) {
      bright += p.at(x, y, 0) > 210 && p.at(x, y, 1) > 210 && p.at(x, y, 2) > 210 ? 1 : 0;
    }
  }
  return bright >= 6;
}

inline constexpr int track_width = track_right - track_left;

}  // namespace pelko::test::page
