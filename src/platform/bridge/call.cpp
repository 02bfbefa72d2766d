#include "platform/bridge/call.hpp"

namespace pelko::bridge {
namespace {

// Whether the brackets of a JSON text nest deeper than `limit`. Brackets inside strings do not count; the
// scan tells strings apart as the parser does, so for any text the parser accepts the two agree, and a text
// it refuses is no call either way.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote among them, cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

bool is_local_page(std::string_view uri) {
  return uri.starts_with(page_origin) && uri.size() > page_origin.size() && uri[page_origin.size()] == '/';
}

std::optional<Call> parse_call(std::optional<std::string_view> message) {
  const std::string_view text = message.value_or("");
  // Refused before a document is built: the scan stops at the first level too deep, whatever follows.
  if (nested_deeper_than(text, max_call_depth)) return std::nullopt;
  auto call = nlohmann::json::parse(text, nullptr, false);
  if (!call.is_object()) return std::nullopt;
  auto args = nlohmann::json::object();
  if (const auto given = call.find("args"); given != call.end()) args = std::move(*given);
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
