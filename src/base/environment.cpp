#include "base/environment.hpp"

extern char** environ;

namespace pelko::base {

Environment Environment::current() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.vars.emplace_back(*entry);
  return env;
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  for (const auto& var : vars) {
    if (var.size() > name.size() && var.starts_with(name) && var[name.size()] == '=') {
      return std::string_view(var).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace pelko::base
