// What a person sees of the launcher's windows on the test's X server, read and driven the way a window
// manager's client would: the managed windows of a process, their geometry and state, minimising and
// closing them; and the way a person would: the pixels on screen and clicks of the mouse.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "display/pixels.hpp"

struct _XDisplay;

namespace pelko::test {

// An X window id (Xlib's Window); Xlib itself stays out of the tests, its macros clash with theirs.
using XWindow = unsigned long;

struct WindowFacts {
  int x = 0, y = 0;  // on the root window
  int width = 0, height = 0;
  std::string title;     // _NET_WM_NAME
  bool viewable = false;  // mapped, and every ancestor too
  bool iconic = false;    // WM_STATE says iconic, or _NET_WM_STATE holds _NET_WM_STATE_HIDDEN
};

class XDesktop {
 public:
  XDesktop();  // connects to $DISPLAY; throws when there is none
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  int screen_width() const;
  int screen_height() const;

  // The windows the window manager manages for process `pid` (_NET_CLIENT_LIST by _NET_WM_PID).
  std::vector<XWindow> windows_of(pid_t pid);
  // Waits until `pid` has one managed window that is viewable.
  std::optional<XWindow> wait_for_window(pid_t pid, std::chrono::milliseconds limit);
  WindowFacts facts(XWindow window);
  XWindow active_window();
  // Shown, not minimised, and the active window.
  bool in_front(XWindow window);

  // Polls `done` every 20 ms until it holds or `limit` passes.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  void minimise(XWindow window);
  // Asks the window manager to close the window, as its close button would.
  void close(XWindow window);

  // What the screen shows in the window's area: empty when the window is not viewable.
  Pixels grab(XWindow window);
  // A press and release of the first mouse button at (x, y) of the window, through the XTEST extension.
  void click(XWindow window, int x, int y);
  // Moves the pointer to (x, y) of the screen.
  void move_pointer(int x, int y);

  // Notes the top-level windows that any client creates from now on.
  void watch_new_windows();
  // The process of each window created since: its _NET_WM_PID, 0 when it is gone or does not say.
  std::vector<pid_t> new_window_owners();

 private:
  unsigned long atom(const char* name);
  std::vector<unsigned long> cardinals(XWindow window, const char* property, unsigned long type);
  void send_to_wm(XWindow window, const char* message, long data0, long data1);

  _XDisplay* display_ = nullptr;
  XWindow root_ = 0;
  std::vector<XWindow> created_;
};

// Writes the pixels as a PNG file.
bool save_png(const Pixels& pixels, const std::filesystem::path& path);

}  // namespace pelko::test
