// Answers a request of the page's own scheme from the asset table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "platform/shell/asset_table.hpp"

namespace pelko::shell {

inline constexpr std::string_view fallback_page = "/index.html";

struct ServedAsset {
  std::string body;
  std::string content_type;
  std::optional<std::string> policy;  // the Content-Security-Policy header, set for HTML pages only
};

// `request_path` is the URI's path, still percent-encoded. An unknown path (or one that does not decode)
// gets the page markup, with its policy.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy, std::string_view request_path);

// Percent-decodes a URI path; nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace pelko::shell
