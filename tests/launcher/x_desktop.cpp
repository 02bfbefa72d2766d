#include "x_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

namespace pelko::test {
namespace {

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};

struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};

// One property as Xlib hands it over: items of `format` bits (32-bit items arrive as longs).
struct Property {
  std::unique_ptr<unsigned char, XFreeDeleter> data;
  unsigned long items = 0;
  int format = 0;
};

Property read_property(Display* display, XWindow window, Atom name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Property out;
  if (XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actual, &format, &items, &after, &data) ==
      Success) {
    out.data.reset(data);
    out.items = actual == None ? 0 : items;
    out.format = format;
  }
  return out;
}

// A window gone between listing and asking is no failure of the test: ignore X errors while reading.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XDesktop::XDesktop() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
  int event = 0, error = 0, major = 0, minor = 0;
  if (XTestQueryExtension(display_, &event, &error, &major, &minor) == False) {
    XCloseDisplay(display_);
    throw std::runtime_error("the X server has no XTEST extension");
  }
  XSetErrorHandler(ignore_errors);
  root_ = DefaultRootWindow(display_);
}

XDesktop::~XDesktop() { XCloseDisplay(display_); }

int XDesktop::screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int XDesktop::screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

unsigned long XDesktop::atom(const char* name) { return XInternAtom(display_, name, False); }

std::vector<unsigned long> XDesktop::cardinals(XWindow window, const char* property, unsigned long type) {
  const Property p = read_property(display_, window, atom(property), type);
  std::vector<unsigned long> out;
  if (p.format != 32) return out;
  const auto* values = reinterpret_cast<const unsigned long*>(p.data.get());
  out.assign(values, values + p.items);
  return out;
}

std::vector<XWindow> XDesktop::windows_of(pid_t pid) {
  std::vector<XWindow> out;
  for (const unsigned long client : cardinals(root_, "_NET_CLIENT_LIST", XA_WINDOW)) {
    const auto owner = cardinals(client, "_NET_WM_PID", XA_CARDINAL);
    if (!owner.empty() && owner[0] == static_cast<unsigned long>(pid)) out.push_back(client);
  }
  return out;
}

bool XDesktop::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<XWindow> XDesktop::wait_for_window(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<XWindow> found;
  wait_until(
      [&] {
        const auto windows = windows_of(pid);
        if (windows.size() == 1 && facts(windows[0]).viewable) found = windows[0];
        return found.has_value();
      },
      limit);
  return found;
}

WindowFacts XDesktop::facts(XWindow window) {
  WindowFacts out;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) != 0) {
    out.width = attributes.width;
    out.height = attributes.height;
    out.viewable = attributes.map_state == IsViewable;
  }
  XWindow child = 0;
  XTranslateCoordinates(display_, window, root_, 0, 0, &out.x, &out.y, &child);
  const Property name = read_property(display_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
  if (name.format == 8) out.title.assign(reinterpret_cast<const char*>(name.data.get()), name.items);
  const auto wm_state = cardinals(window, "WM_STATE", atom("WM_STATE"));
  const auto net_state = cardinals(window, "_NET_WM_STATE", XA_ATOM);
  const unsigned long hidden = atom("_NET_WM_STATE_HIDDEN");
  out.iconic = (!wm_state.empty() && wm_state[0] == IconicState) ||
               std::find(net_state.begin(), net_state.end(), hidden) != net_state.end();
  return out;
}

XWindow XDesktop::active_window() {
  const auto active = cardinals(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active.empty() ? 0 : active[0];
}

bool XDesktop::in_front(XWindow window) {
  const WindowFacts f = facts(window);
  return f.viewable && !f.iconic && active_window() == window;
}

void XDesktop::send_to_wm(XWindow window, const char* message, long data0, long data1) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(message);
  event.xclient.format = 32;
  event.xclient.data.l[0] = data0;
  event.xclient.data.l[1] = data1;
  event.xclient.data.l[2] = 2;  // source: a pager, as a person's action is
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
}

void XDesktop::minimise(XWindow window) {
  XIconifyWindow(display_, window, DefaultScreen(display_));
  XFlush(display_);
}

void XDesktop::close(XWindow window) { send_to_wm(window, "_NET_CLOSE_WINDOW", CurrentTime, 2); }

Pixels XDesktop::grab(XWindow window) {
  const WindowFacts where = facts(window);
  Pixels out;
  if (!where.viewable || where.width <= 0 || where.height <= 0) return out;
  // From the root window: what is on screen, whatever the window itself believes it drew.
  const std::unique_ptr<XImage, ImageDeleter> image(XGetImage(display_, root_, where.x, where.y,
                                                             static_cast<unsigned>(where.width),
                                                             static_cast<unsigned>(where.height), AllPlanes, ZPixmap));
  if (!image) return out;
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<char>(((pixel >> shift) & mask) * 255 / (mask == 0 ? 1 : mask));
  };
  out.width = where.width;
  out.height = where.height;
  out.rgb.reserve(static_cast<std::size_t>(out.width * out.height * 3));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      out.rgb += channel(pixel, image->red_mask);
      out.rgb += channel(pixel, image->green_mask);
      out.rgb += channel(pixel, image->blue_mask);
    }
  }
  return out;
}

void XDesktop::move_pointer(int x, int y) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
}

void XDesktop::click(XWindow window, int x, int y) {
  const WindowFacts where = facts(window);
  move_pointer(where.x + x, where.y + y);
  // A pause between the moves and the button: the page sees the pointer arrive before the press.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void XDesktop::watch_new_windows() {
  XSelectInput(display_, root_, SubstructureNotifyMask);
  XSync(display_, True);  // drop whatever came before
  created_.clear();
}

std::vector<pid_t> XDesktop::new_window_owners() {
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event{};
    XNextEvent(display_, &event);
    if (event.type == CreateNotify) created_.push_back(event.xcreatewindow.window);
  }
  std::vector<pid_t> owners;
  for (const XWindow window : created_) {
    const auto pid = cardinals(window, "_NET_WM_PID", XA_CARDINAL);
    owners.push_back(pid.empty() ? 0 : static_cast<pid_t>(pid[0]));
  }
  return owners;
}

bool save_png(const Pixels& pixels, const std::filesystem::path& path) {
  if (pixels.width <= 0 || pixels.height <= 0) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(pixels.rgb.data()), GDK_COLORSPACE_RGB,
                                               FALSE, 8, pixels.width, pixels.height, pixels.width * 3, nullptr,
                                               nullptr);
  if (pixbuf == nullptr) return false;
  std::filesystem::create_directories(path.parent_path());
  const bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return ok;
}

}  // namespace pelko::test
