#include "platform/shell/policy.hpp"

#include <vector>

namespace pelko::shell {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> split_directives(std::string_view policy) {
  std::vector<std::string> out;
  while (!policy.empty()) {
    const auto semi = policy.find(';');
    const auto part = trim(policy.substr(0, semi));
    if (!part.empty()) out.emplace_back(part);
    if (semi == std::string_view::npos) break;
    policy.remove_prefix(semi + 1);
  }
  return out;
}

bool is_script_src(std::string_view directive) {
  return directive == "script-src" || directive.starts_with("script-src ");
}

}  // namespace

std::string served_policy(std::string_view policy, std::span<const std::string_view> script_hashes,
                          std::span<const std::string_view> page_hashes) {
  auto directives = split_directives(policy);
  std::string extra;
  for (const auto hashes : {script_hashes, page_hashes}) {
    for (const auto h : hashes) extra.append(" ").append(h);
  }
  bool found = false;
  for (auto& d : directives) {
    if (is_script_src(d)) {
      d += extra;
      found = true;
    }
  }
  if (!found && !extra.empty()) directives.push_back("script-src" + extra);
  std::string out;
  for (const auto& d : directives) out.append(out.empty() ? "" : "; ").append(d);
  return out;
}

}  // namespace pelko::shell
