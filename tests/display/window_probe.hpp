// Helpers shared by the display tests and the window benchmark: the web view's environment, reading a
// window's pixels back from the X server, and noticing the page's first paint.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace pelko::test {

// What start-up sets before GTK starts: X11 backend, no DMA-BUF renderer, no compositing mode.
void set_webview_environment();
long long monotonic_ns();
// The X11 window id of a realised window, in decimal.
std::string x_window_id(GtkWindow* window);

struct Pixels {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes a pixel, rows top to bottom
  unsigned char at(int x, int y, int channel) const {
    return static_cast<unsigned char>(rgb[static_cast<std::size_t>((y * width + x) * 3 + channel)]);
  }
};
// The window's area as the X server shows it (empty when it is not on screen).
Pixels grab(GtkWindow* window);
bool save_screenshot(GtkWindow* window, const std::string& png_path);
// True when any pixel differs from the colour by more than `tolerance` per channel.
bool differs_from(const Pixels& pixels, unsigned char r, unsigned char g, unsigned char b, int tolerance);
// True when something brighter than the dark background shows (the page has painted).
bool shows_content(const Pixels& pixels);

// Calls `painted` once the window shows something other than its background (polled every 5 ms).
void when_painted(GtkWindow* window, std::function<void()> painted);

}  // namespace pelko::test
