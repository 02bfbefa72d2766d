// The page side of the bridge: the one global the shell injects, and how native code hands it an event.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace pelko::bridge {

// The name of the script-message handler the bridge posts to.
inline constexpr const char* bridge_handler_name = "pelko";

// Defines `window.__PELKO__` (injected at document start into the top frame).
std::string_view bridge_script();

// A script that hands one event to the page's listeners of `event`.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace pelko::bridge
