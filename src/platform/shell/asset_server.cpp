#include "platform/shell/asset_server.hpp"

#include "platform/shell/policy.hpp"

namespace pelko::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy, std::string_view request_path) {
  const auto decoded = percent_decode(request_path);
  const Asset* asset = decoded ? table.find(*decoded) : nullptr;
  if (asset == nullptr) asset = table.find(fallback_page);
  if (asset == nullptr) return fail_msg("asset table has no " + std::string(fallback_page));
  auto body = decompress(*asset);
  if (!body) return fail(std::move(body.error()));
  ServedAsset served{std::move(*body), std::string(asset->content_type), std::nullopt};
  if (asset->path.ends_with(".html")) {
    served.policy = served_policy(policy, table.script_hashes, table.hashes_for(asset->path));
  }
  return served;
}

}  // namespace pelko::shell
