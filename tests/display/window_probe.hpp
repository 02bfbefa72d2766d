// Helpers shared by the display tests and the window benchmark: the web view's environment, reading a
// window's pixels back from the X server, and noticing the page's first paint.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "pixels.hpp"

namespace pelko::test {

// What start-up sets before GTK starts: X11 backend, no DMA-BUF renderer, no compositing mode.
void set_webview_environment();
long long monotonic_ns();
// The X11 window id of a realised window, in decimal.
std::string x_window_id(GtkWindow* window);

// The window's area as the X server shows it (empty when it is not on screen).
Pixels grab(GtkWindow* window);
bool save_screenshot(GtkWindow* window, const std::string& png_path);
// True when any pixel differs from the colour by more than `tolerance` per channel.
bool differs_from(const Pixels& pixels, unsigned char r, unsigned char g, unsigned char b, int tolerance);
// True when the page has painted: something brighter than the dark background shows, and the background
// around it (neither a flat dark nor a flat white window counts).
bool shows_content(const Pixels& pixels);

// Calls `painted` once the window shows something other than its background (polled every 5 ms).
void when_painted(GtkWindow* window, std::function<void()> painted);

}  // namespace pelko::test
