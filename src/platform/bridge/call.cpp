#include "platform/bridge/call.hpp"

namespace pelko::bridge {

bool is_local_page(std::string_view uri) {
  return uri.starts_with(page_origin) && uri.size() > page_origin.size() && uri[page_origin.size()] == '/';
}

std::optional<Call> parse_call(std::optional<std::string_view> message) {
  const auto call = nlohmann::json::parse(message.value_or(""), nullptr, false);
  if (!call.is_object()) return std::nullopt;
  auto args = call.contains("args") ? call["args"] : nlohmann::json::object();
  // A text "cmd" wins over an "op" beside it.
  if (const auto cmd = call.find("cmd"); cmd != call.end() && cmd->is_string()) {
    return Call{CallKind::command, cmd->get<std::string>(), std::move(args)};
  }
  if (const auto op = call.find("op"); op != call.end() && op->is_string()) {
    return Call{CallKind::operation, op->get<std::string>(), std::move(args)};
  }
  return std::nullopt;
}

}  // namespace pelko::bridge
