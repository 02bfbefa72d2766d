// The shell's own operations, as the page bridge names them: the bridge checks each one's arguments, and the
// shell carries out what it does to the calling window through WindowOperations.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "platform/bridge/call.hpp"

namespace pelko::bridge {

namespace op {
inline constexpr std::string_view app_version = "app.version";
inline constexpr std::string_view app_name = "app.name";
inline constexpr std::string_view event_listen = "event.listen";
inline constexpr std::string_view event_unlisten = "event.unlisten";
inline constexpr std::string_view window_close = "window.close";
inline constexpr std::string_view window_minimize = "window.minimize";
inline constexpr std::string_view window_start_dragging = "window.startDragging";
inline constexpr std::string_view window_set_progress_bar = "window.setProgressBar";
inline constexpr std::string_view opener_open_url = "opener.openUrl";
}  // namespace op

// The taskbar entry's progress state.
enum class ProgressStatus { none, normal, indeterminate, paused, error };

std::optional<ProgressStatus> parse_progress_status(std::string_view text);

// What the operations do, for the window whose page called; the shell implements it. Main thread only.
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  virtual std::string app_name() const = 0;
  virtual std::string app_version() const = 0;
  virtual void close() = 0;
  virtual void minimize() = 0;
  // Moves the window with the mouse button held on the page; fails when none is held.
  virtual Result<void> start_dragging() = 0;
  // `percent` in 0..100: the page's number, clamped.
  virtual void set_progress(ProgressStatus status, int percent) = 0;
  // Opens an address the grants allowed with the desktop's handler.
  virtual Result<void> open_url(std::string_view url) = 0;
};

// One operation: checks the arguments, then acts on the window. Its failure text reaches the page as it is.
using Operation = CallResult (*)(const nlohmann::json& args, WindowOperations& window);

struct NamedOperation {
  std::string_view name;
  Operation run;
};

// Every operation the shell offers. A window runs only those its grants name.
std::span<const NamedOperation> operations();

}  // namespace pelko::bridge
