#include "platform/shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace pelko::shell {

const Asset* AssetTable::find(std::string_view path) const {
  const auto it = std::ranges::lower_bound(assets, path, {}, &Asset::path);
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

std::span<const std::string_view> AssetTable::hashes_for(std::string_view page) const {
  const auto it = std::ranges::find(page_hashes, page, &PageHashes::page);
  return it == page_hashes.end() ? std::span<const std::string_view>{} : it->hashes;
}

Result<std::string> decompress(const Asset& asset) {
  std::string plain(asset.plain_size, '\0');
  std::size_t size = plain.size();
  const auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(plain.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return fail_msg("asset " + std::string(asset.path) + " is not a valid Brotli stream of its size");
  }
  return plain;
}

}  // namespace pelko::shell
