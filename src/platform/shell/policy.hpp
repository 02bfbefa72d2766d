// The Content Security Policy as served: the configured directives with the table's script hashes
// (and a page's own hashes) appended to `script-src`.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pelko::shell {

// `policy` is "name src src; name src; ...". The hashes follow script-src's own sources, in the order
// given (context hashes first, then the page's); script-src is added when the policy has none.
std::string served_policy(std::string_view policy, std::span<const std::string_view> script_hashes,
                          std::span<const std::string_view> page_hashes);

}  // namespace pelko::shell
