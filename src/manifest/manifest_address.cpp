// Where an object lives: its URL on the content-delivery origin, and its destination in an install folder.
#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>

#include "manifest/manifest.hpp"

namespace pelko::manifest {
namespace {

constexpr std::string_view not_absolute_text = "the CDN base must be an absolute URL";
constexpr std::string_view no_segments_text = "the CDN base must support path segments";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

// The URL Standard's cleanup before parsing: outer C0 controls and spaces trimmed, tabs and newlines dropped.
std::string clean_input(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  std::ranges::copy_if(text, std::back_inserter(out), [](char c) { return !is_tab_or_newline(c); });
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// A scheme is a letter followed by letters, digits, '+', '-' and '.'.
bool is_scheme(std::string_view text) {
  return !text.empty() && is_alpha(text.front()) && std::ranges::all_of(text, [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Host characters of a plain name or address; anything the standard forbids, escapes or maps (IDNA) is
// outside what our build settings use, so it is refused rather than serialised differently.
bool is_host_char(char c) {
  constexpr std::string_view forbidden = " \"#%/:<>?@[\\]^`{|}";
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && forbidden.find(c) == std::string_view::npos;
}

bool is_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) {
      return is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') || c == ':' || c == '.';
    });
  }
  return std::ranges::all_of(host, is_host_char);
}

// "host[:port]" in its serialised form, or none when it does not parse.
std::optional<std::string> serialise_authority(std::string_view scheme, std::string_view authority) {
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  const bool has_port = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  const std::string_view host = has_port ? authority.substr(0, colon) : authority;
  if (!is_host(host) || (host.empty() && scheme != "file")) return std::nullopt;
  std::string out = is_special(scheme) ? lower(host) : std::string(host);
  if (!has_port || colon + 1 == authority.size()) return out;
  const std::string_view digits = authority.substr(colon + 1);
  std::uint32_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size() || port > 65535 || host.empty()) {
    return std::nullopt;
  }
  if (default_port(scheme) != port) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

bool must_encode(unsigned char c) {
  constexpr std::string_view listed = " \"#%/<>?\\`{}";
  return c <= 0x1F || c >= 0x7F || listed.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_encoded(std::string& url, std::string_view segment) {
  constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  for (const char c : segment) {
    if (is_tab_or_newline(c)) continue;
    const auto u = static_cast<unsigned char>(c);
    if (must_encode(u)) {
      url += '%';
      url += hex[u >> 4];
      url += hex[u & 0xF];
    } else {
      url += c;
    }
  }
}

// Adds one segment after the path that starts at `path_start`: a '/' first unless the path is exactly "/".
// The dot test comes after tabs and newlines are dropped, so ".\t." cannot become a ".." in the address.
void append_segment(std::string& url, std::size_t path_start, std::string_view segment) {
  const std::size_t mark = url.size();
  if (url.size() - path_start != 1) url += '/';
  const std::size_t start = url.size();
  append_encoded(url, segment);
  const std::string_view added = std::string_view(url).substr(start);
  if (added == "." || added == "..") url.resize(mark);
}

template <class F>
void for_each_piece(std::string_view path, F&& f) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    f(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

}  // namespace

Result<CdnBase> CdnBase::parse(std::string_view origin) {
  const std::string input = clean_input(origin);
  const std::size_t colon = input.find(':');
  if (colon == std::string::npos || !is_scheme(std::string_view(input).substr(0, colon))) {
    return fail_msg(std::string(not_absolute_text));
  }
  const std::string scheme = lower(std::string_view(input).substr(0, colon));
  const std::string_view rest = std::string_view(input).substr(colon + 1);
  if (!rest.starts_with('/')) {
    // Special schemes always carry a path; other schemes without one are opaque (mailto:, data:).
    return fail_msg(std::string(is_special(scheme) ? not_absolute_text : no_segments_text));
  }
  if (!rest.starts_with("//")) return fail_msg(std::string(not_absolute_text));
  std::string_view authority = rest.substr(2);
  const bool trailing_slash = authority.ends_with('/');
  if (trailing_slash) authority.remove_suffix(1);
  const auto host_port = serialise_authority(scheme, authority);
  if (!host_port) return fail_msg(std::string(not_absolute_text));
  std::string text = scheme + "://" + *host_port;
  // Special schemes turn an empty path into "/"; other schemes keep the path they were given.
  if (trailing_slash || is_special(scheme)) text += '/';
  return CdnBase(std::move(text));
}

std::string CdnBase::with_segments(std::initializer_list<std::string_view> segments, std::string_view path) const {
  // The base path is "" or "/" (parse accepts no other), so it starts where the base ends without it.
  const std::size_t path_start = text_.ends_with('/') ? text_.size() - 1 : text_.size();
  std::string url = text_;
  url.reserve(text_.size() + path.size() + 48);
  for (const std::string_view segment : segments) append_segment(url, path_start, segment);
  for_each_piece(path, [&](std::string_view piece) { append_segment(url, path_start, piece); });
  return url;
}

std::string ManifestFile::object_url(const CdnBase& base, std::string_view set, std::string_view version) const {
  return base.with_segments({"client", "linux", set, version}, path.str());
}

Result<std::string> ManifestFile::object_url(std::string_view origin, std::string_view set,
                                             std::string_view version) const {
  auto base = CdnBase::parse(origin);
  if (!base) return fail(std::move(base.error()));
  return object_url(*base, set, version);
}

std::filesystem::path ManifestPath::join_under(const std::filesystem::path& install_dir) const {
  std::filesystem::path out = install_dir;
  for_each_piece(text_, [&](std::string_view piece) { out /= piece; });
  return out;
}

}  // namespace pelko::manifest
