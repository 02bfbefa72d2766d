#include <algorithm>

#include "manifest/manifest.hpp"

namespace pelko::manifest {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_release_version(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (++parts > 3) return false;
    if (dot == std::string_view::npos) return parts == 3;
    start = dot + 1;
  }
}

std::expected<std::string, std::string> deserialize_release_version(std::string_view text) {
  if (!is_release_version(text)) return std::unexpected("invalid release version; expected X.Y.Z");
  return std::string(text);
}

std::expected<std::string, std::string> deserialize_patch_base(std::string_view text) {
  if (text != "none" && !is_release_version(text)) {
    return std::unexpected("invalid patch base; expected none or X.Y.Z");
  }
  return std::string(text);
}

std::expected<std::string, std::string> deserialize_sha256(std::string_view text) {
  if (text.size() != 64 || !std::ranges::all_of(text, is_hex_digit)) {
    return std::unexpected("invalid SHA256 digest; expected exactly 64 hexadecimal characters");
  }
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

std::expected<void, std::string> Manifest::validate() const {
  if (base.files.size() + patch.files.size() > max_manifest_files) {
    return std::unexpected("manifest contains too many files; maximum is 100000");
  }
  std::uint64_t total = 0;
  for (const auto* files : {&base.files, &patch.files}) {
    for (const ManifestFile& file : *files) {
      if (file.sha256.size() != 64 || !std::ranges::all_of(file.sha256, is_hex_digit)) {
        return std::unexpected("manifest contains an invalid SHA256 digest");
      }
      if (__builtin_add_overflow(total, file.size_bytes, &total)) return std::unexpected("manifest total size overflow");
    }
  }
  return {};
}

}  // namespace pelko::manifest
