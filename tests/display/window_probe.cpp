#include "window_probe.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace pelko::test {

void set_webview_environment() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in tests
}

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

std::string x_window_id(GtkWindow* window) {
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
}

namespace {

GdkPixbuf* grab_pixbuf(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return nullptr;
  // GDK calls a window viewable once it asked for the map; the X server only once the window and every
  // ancestor (the window manager's frame too) are mapped: only then is it on screen.
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return nullptr;
  }
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int w = gdk_window_get_width(gdk);
  const int h = gdk_window_get_height(gdk);
  // Read from the root window: what is really on screen, not what GTK thinks it drew.
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
}

}  // namespace

Pixels grab(GtkWindow* window) {
  Pixels out;
  GdkPixbuf* pixbuf = grab_pixbuf(window);
  if (pixbuf == nullptr) return out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  out.rgb.resize(static_cast<std::size_t>(out.width * out.height * 3));
  char* to = out.rgb.data();
  for (int y = 0; y < out.height; ++y) {
    const guchar* row = data + y * stride;
    for (int x = 0; x < out.width; ++x, to += 3) std::memcpy(to, row + x * channels, 3);
  }
  g_object_unref(pixbuf);
  return out;
}

bool save_screenshot(GtkWindow* window, const std::string& png_path) {
  GdkPixbuf* pixbuf = grab_pixbuf(window);
  if (pixbuf == nullptr) return false;
  const bool ok = gdk_pixbuf_save(pixbuf, png_path.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return ok;
}

bool differs_from(const Pixels& pixels, unsigned char r, unsigned char g, unsigned char b, int tolerance) {
  const unsigned char want[3] = {r, g, b};
  for (std::size_t i = 0; i < pixels.rgb.size(); ++i) {
    if (std::abs(static_cast<unsigned char>(pixels.rgb[i]) - want[i % 3]) > tolerance) return true;
  }
  return false;
}

bool shows_content(const Pixels& pixels) {
  // The page's content is brighter than its dark background, which shows around it. A window of one flat
  // colour is not the page: the dark background alone, an unpainted (black) window, or a web view's blank
  // white before its page arrives.
  bool bright = false, dark = false;
  for (std::size_t i = 0; i + 2 < pixels.rgb.size() && !(bright && dark); i += 3) {
    const auto r = static_cast<unsigned char>(pixels.rgb[i]);
    const auto g = static_cast<unsigned char>(pixels.rgb[i + 1]);
    const auto b = static_cast<unsigned char>(pixels.rgb[i + 2]);
    if (r > 96 || g > 96 || b > 96) {
      bright = true;
    } else {
      dark = true;
    }
  }
  return bright && dark;
}

void when_painted(GtkWindow* window, std::function<void()> painted) {
  struct Watch {
    GtkWindow* window;
    std::function<void()> painted;
  };
  // Low priority, so polling never starves the loop that carries the page's own work.
  g_timeout_add_full(
      G_PRIORITY_LOW, 5,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        const Pixels pixels = grab(watch->window);
        if (!shows_content(pixels)) return G_SOURCE_CONTINUE;
        watch->painted();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Watch>(Watch{window, std::move(painted)}).release(),
      [](gpointer data) { std::unique_ptr<Watch>{static_cast<Watch*>(data)}; });
}

}  // namespace pelko::test
