// The launcher update feed document, shared by the launcher (reads and verifies) and tools/pelko-sign
// (writes and signs). The document is {"payload": B64, "signature": B64}: the signature is Ed25519 over the
// payload's exact bytes, so no JSON canonical form is needed. The payload, once verified:
//   {"format": 1, "product": "pelko-launcher", "platform": "linux-x86_64",
//    "release": null | {"version": "X.Y.Z", "file": NAME, "size": N, "sha256": HEX}}
// `file` is one URL path segment under the feed address; it never names a local file.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace pelko::installer {

inline constexpr std::string_view feed_product = "pelko-launcher";
inline constexpr std::string_view feed_platform = "linux-x86_64";
inline constexpr int feed_format = 1;
// A larger feed document is refused before it is parsed.
inline constexpr std::uint64_t feed_body_limit = 64 * 1024;
// A larger release is refused before it is downloaded.
inline constexpr std::uint64_t release_size_limit = 2ULL * 1024 * 1024 * 1024;

// "X.Y.Z", three decimal numbers without sign or leading zeros; compared numerically.
struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  static std::optional<Version> parse(std::string_view text);
  std::string text() const;
  friend auto operator<=>(const Version&, const Version&) = default;
};

struct Release {
  std::string version;  // valid `Version` text
  std::string file;     // valid `is_release_file_name`
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits

  friend bool operator==(const Release&, const Release&) = default;
};

// 1 to 128 characters of [A-Za-z0-9._-], not beginning with '.'.
bool is_release_file_name(std::string_view name);
bool is_sha256_hex(std::string_view text);

std::string base64_encode(std::string_view bytes);
// Strict: padded, no whitespace; std::nullopt when malformed.
std::optional<std::string> base64_decode(std::string_view text);

// The payload text for a release (or an empty feed), as the signing tool writes it.
std::string feed_payload(const std::optional<Release>& release);
// The signed document around a payload and its raw signature.
std::string feed_document(std::string_view payload, std::string_view signature);

// Verifies `document` with `public_key_b64` and reads its release: std::nullopt for an empty feed.
// Fails when the key is unusable, the signature does not verify, or the payload is not a valid feed.
Result<std::optional<Release>> read_feed(std::string_view document, std::string_view public_key_b64);

}  // namespace pelko::installer
