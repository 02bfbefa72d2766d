// Window grants: which of the shell's own operations a window may call. The launcher's commands need none.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::shell {

// The shell's operations as the page bridge names them.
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

struct Grant {
  std::string operation;
  std::vector<std::string> windows;  // window labels, matched whole
  // When set, the call's "url" argument must be exactly one of these addresses.
  std::optional<std::vector<std::string>> url_allow;
};

struct OperationCall {
  std::string_view operation;
  std::string_view window;
  bool local_page = false;  // the caller is our own page on the asset scheme
  const nlohmann::json* args = nullptr;
};

bool is_granted(std::span<const Grant> grants, const OperationCall& call);

}  // namespace pelko::shell
