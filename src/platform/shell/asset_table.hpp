// The page's files as static data of the executable: Brotli-compressed bytes sorted by path, the script
// hashes the security policy adds, and per-page extra hashes. Generated at build time (tools/asset_gen).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace pelko::shell {

struct Asset {
  std::string_view path;          // "/index.html": leading "/", compared exactly
  std::string_view content_type;  // "text/html", "text/javascript", ...
  std::span<const unsigned char> compressed;
  std::size_t plain_size = 0;
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const Asset> assets;  // ascending by path
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;

  // Exact lookup; no allocation.
  const Asset* find(std::string_view path) const;
  // The extra hashes of one HTML page (empty when it has none).
  std::span<const std::string_view> hashes_for(std::string_view page) const;
};

// The plain bytes of an asset.
Result<std::string> decompress(const Asset& asset);

}  // namespace pelko::shell
