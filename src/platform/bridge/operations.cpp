#include "platform/bridge/operations.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace pelko::bridge {
namespace {

using nlohmann::json;

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

// The string member `key` of the arguments, or nullptr.
const std::string* string_arg(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The page listens in its own script; the shell only checks that the call names an event.
template <const std::string_view& name>
CallResult check_event(const json& args, WindowOperations&) {
  if (string_arg(args, "event") == nullptr) {
    return refused("invalid args for " + std::string(name) + ": event must be a string");
  }
  return nullptr;
}

CallResult set_progress_bar(const json& args, WindowOperations& window) {
  const auto* status_text = string_arg(args, "status");
  const auto status = status_text != nullptr ? parse_progress_status(*status_text) : std::nullopt;
  const auto& progress = args.is_object() && args.contains("progress") ? args["progress"] : json();
  if (!status || !(progress.is_null() || progress.is_number())) {
    return refused("invalid args for window.setProgressBar: {status, progress} expected");
  }
  // Clamped before the cast: a double beyond int's range would make the cast undefined.
  const double percent = progress.is_number() ? std::clamp(progress.get<double>(), 0.0, 100.0) : 0.0;
  window.set_progress(*status, static_cast<int>(percent));
  return nullptr;
}

CallResult open_url(const json& args, WindowOperations& window) {
  const auto* url = string_arg(args, "url");
  if (url == nullptr) return refused("invalid args for opener.openUrl: url must be a string");
  if (auto opened = window.open_url(*url); !opened) return refused(opened.error().full_text());
  return nullptr;
}

constexpr std::array<NamedOperation, 9> table{{
    {op::app_version, [](const json&, WindowOperations& w) -> CallResult { return w.app_version(); }},
    {op::app_name, [](const json&, WindowOperations& w) -> CallResult { return w.app_name(); }},
    {op::event_listen, check_event<op::event_listen>},
    {op::event_unlisten, check_event<op::event_unlisten>},
    {op::window_close,
     [](const json&, WindowOperations& w) -> CallResult {
       w.close();
       return nullptr;
     }},
    {op::window_minimize,
     [](const json&, WindowOperations& w) -> CallResult {
       w.minimize();
       return nullptr;
     }},
    {op::window_start_dragging,
     [](const json&, WindowOperations& w) -> CallResult {
       if (auto moved = w.start_dragging(); !moved) return refused(moved.error().full_text());
       return nullptr;
     }},
    {op::window_set_progress_bar, set_progress_bar},
    {op::opener_open_url, open_url},
}};

}  // namespace

std::optional<ProgressStatus> parse_progress_status(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, ProgressStatus>, 5> names{{
      {"none", ProgressStatus::none},
      {"normal", ProgressStatus::normal},
      {"indeterminate", ProgressStatus::indeterminate},
      {"paused", ProgressStatus::paused},
      {"error", ProgressStatus::error},
  }};
  for (const auto& [name, status] : names) {
    if (name == text) return status;
  }
  return std::nullopt;
}

std::span<const NamedOperation> operations() { return table; }

}  // namespace pelko::bridge
