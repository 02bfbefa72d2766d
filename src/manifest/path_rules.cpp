// Manifest paths come from the network: they may not leave the install folder, touch the launcher's own
// files, reach into the Experimental install, or use names that some file systems refuse.
#include <algorithm>
#include <array>
#include <cstdint>

#include "manifest/launcher_files.hpp"
#include "manifest/manifest.hpp"

namespace pelko::manifest {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Decodes the scalar value starting at text[i] and advances i. Input is the unescaped JSON string, so it is
// valid UTF-8; a stray byte still advances by one so that scanning always ends.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  const std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
  if (len == 1 || i + len > text.size()) {
    ++i;
    return b0;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return cp;
}

template <class Pred>
bool any_scalar(std::string_view text, Pred pred) {
  for (std::size_t i = 0; i < text.size();) {
    if (pred(next_scalar(text, i))) return true;
  }
  return false;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_non_portable(char32_t c) {
  return c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

bool is_port_digit(std::string_view s) {
  // 1-9, or the superscripts one, two and three (UTF-8 of U+00B9, U+00B2, U+00B3).
  return (s.size() == 1 && s[0] >= '1' && s[0] <= '9') || s == "\u00B9" || s == "\u00B2" || s == "\u00B3";
}

bool is_reserved_device_name(std::string_view stem) {
  for (std::string_view name : {"aux", "con", "nul", "prn", "conin$", "conout$"}) {
    if (equals_ignoring_ascii_case(stem, name)) return true;
  }
  for (std::string_view port : {"com", "lpt"}) {
    if (stem.size() > 3 && equals_ignoring_ascii_case(stem.substr(0, 3), port) && is_port_digit(stem.substr(3))) {
      return true;
    }
  }
  return false;
}

// A launcher file, or the temporary file it is replaced through, at the top of the install folder.
bool is_launcher_file(std::string_view text) {
  return std::ranges::any_of(launcher_file_names, [text](std::string_view name) {
    if (!equals_ignoring_ascii_case(text.substr(0, name.size()), name)) return false;
    const std::string_view rest = text.substr(name.size());
    return rest.empty() || equals_ignoring_ascii_case(rest, temporary_suffix);
  });
}

std::expected<void, std::string> check_component(std::string_view c) {
  if (c == "." || c == "..") return std::unexpected("manifest path contains a traversal component");
  if (c.empty()) return std::unexpected("manifest path contains an empty component");
  if (any_scalar(c, is_control)) return std::unexpected("manifest path contains a control character");
  if (any_scalar(c, is_non_portable)) {
    return std::unexpected("manifest path contains a non-portable filename character");
  }
  if (c.back() == ' ' || c.back() == '.') return std::unexpected("manifest path component ends with a space or dot");
  if (is_reserved_device_name(c.substr(0, c.find('.')))) {
    return std::unexpected("manifest path contains a reserved Windows device name");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> validate_manifest_path(std::string_view text) {
  if (text.empty()) return std::unexpected("manifest path is empty");
  if (text.front() == '/') return std::unexpected("manifest path must be relative");
  if (text.find('\\') != std::string_view::npos) return std::unexpected("manifest path must use forward slashes");
  if (is_launcher_file(text)) return std::unexpected("manifest path targets launcher-owned metadata");
  if (equals_ignoring_ascii_case(text.substr(0, text.find('/')), "experimental")) {
    return std::unexpected("manifest path targets the Experimental install folder");
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view component = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (auto ok = check_component(component); !ok) return ok;
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

std::expected<ManifestPath, std::string> ManifestPath::parse(std::string text) {
  if (auto ok = validate_manifest_path(text); !ok) return std::unexpected(std::move(ok.error()));
  return ManifestPath(std::move(text));
}

}  // namespace pelko::manifest
