#include "platform/bridge/grants.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace pelko::bridge {
namespace {

bool url_allowed(const std::vector<std::string>& allow, const nlohmann::json* args) {
  if (args == nullptr || !args->is_object()) return false;
  const auto it = args->find("url");
  if (it == args->end() || !it->is_string()) return false;
  return std::ranges::find(allow, it->get_ref<const std::string&>()) != allow.end();
}

}  // namespace

bool is_granted(std::span<const Grant> grants, const OperationCall& call) {
  if (!call.local_page) return false;
  return std::ranges::any_of(grants, [&](const Grant& g) {
    return g.operation == call.operation && std::ranges::find(g.windows, call.window) != g.windows.end() &&
           (!g.url_allow || url_allowed(*g.url_allow, call.args));
  });
}

}  // namespace pelko::bridge
