// The in-memory model of a channel's manifest.json and its strict reader.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace pelko::manifest {

// A relative, '/'-separated path inside an install folder that passed `validate_manifest_path`.
// Kept exactly as the manifest wrote it.
class ManifestPath {
 public:
  // The only way to make one: the text must pass the path rules; the failure is the rule's message.
  static std::expected<ManifestPath, std::string> parse(std::string text);

  const std::string& str() const { return text_; }
  // The destination path: each '/'-separated piece appended under the install folder.
  std::filesystem::path join_under(const std::filesystem::path& install_dir) const;

  friend bool operator==(const ManifestPath&, const ManifestPath&) = default;

 private:
  explicit ManifestPath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A content-delivery origin that parsed as an absolute URL able to carry path segments, kept in its
// serialised form (scheme and host lower-cased, default port dropped, empty path as "/").
// Parsed once per planning so that building 100,000 addresses does not re-parse it each time.
class CdnBase {
 public:
  // Accepts scheme://host[:port] with an optional trailing "/" (origins are build settings and carry no
  // path, query, fragment or user name; such forms are refused with the first text below).
  // Fails with "the CDN base must be an absolute URL" or "the CDN base must support path segments".
  [[nodiscard]] static Result<CdnBase> parse(std::string_view origin);

  const std::string& str() const { return text_; }
  // The base followed by each of `segments`, then each '/'-separated piece of `path`, as path segments.
  std::string with_segments(std::initializer_list<std::string_view> segments, std::string_view path) const;

 private:
  explicit CdnBase(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct ManifestFile {
  ManifestPath path;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size_bytes = 0;

  // origin + /client/linux/<set>/<version>/<path pieces>, each segment percent-encoded.
  // Fails only when the origin is not a usable CDN base (a defect of the build settings).
  [[nodiscard]] Result<std::string> object_url(std::string_view origin, std::string_view set,
                                               std::string_view version) const;
  std::string object_url(const CdnBase& base, std::string_view set, std::string_view version) const;

  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct FileSet {
  std::vector<ManifestFile> files;
  friend bool operator==(const FileSet&, const FileSet&) = default;
};

struct PatchSet {
  std::string from_base;  // "none" or a release version
  std::vector<ManifestFile> files;
  friend bool operator==(const PatchSet&, const PatchSet&) = default;
};

struct Manifest {
  std::string version;
  std::string base_version;
  FileSet base;
  PatchSet patch;

  // Whole-manifest checks that run after reading: file count, digest form, total size.
  std::expected<void, std::string> validate() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline constexpr std::size_t max_manifest_files = 100000;

// Exactly three non-empty runs of ASCII digits separated by '.'.
bool is_release_version(std::string_view text);

// The rules every manifest path passes; the failure is the first broken rule's message.
std::expected<void, std::string> validate_manifest_path(std::string_view text);

// Field readers: each takes a JSON string's (unescaped) value and gives the text to keep or its message.
std::expected<std::string, std::string> deserialize_release_version(std::string_view text);
std::expected<std::string, std::string> deserialize_patch_base(std::string_view text);
std::expected<std::string, std::string> deserialize_sha256(std::string_view text);

// Reads the bytes of manifest.json strictly; the error's text is the first fault's message.
Result<Manifest> read_manifest(std::string_view bytes);

}  // namespace pelko::manifest
