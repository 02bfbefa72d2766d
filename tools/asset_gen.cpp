// Build-time generator of a page asset table: reads an explicit list of files under a root folder,
// compresses each with Brotli, derives its content type, hashes the scripts for the security policy and
// writes one C++ source defining `extern const pelko::shell::AssetTable <symbol>`.
//
//   pelko_asset_gen --root DIR --out FILE.cpp --symbol NAME --scripts N /index.html /main.js ...
//
// Fails (status 1, one line on standard error, no output file) when a listed file is missing, a path is
// listed twice, an extension has no known content type, or the number of scripts is not N.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::filesystem::path root;
  std::filesystem::path out;
  std::string symbol;
  long scripts = -1;
  std::vector<std::string> paths;
};

struct Entry {
  std::string path;
  std::string content_type;
  std::string plain;
  std::string compressed;
};

[[noreturn]] void die(std::string_view text) {
  std::cerr << "pelko_asset_gen: " << text << '\n';
  std::exit(1);
}

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + std::string(a));
      return argv[++i];
    };
    if (a == "--root") o.root = value();
    else if (a == "--out") o.out = value();
    else if (a == "--symbol") o.symbol = value();
    else if (a == "--scripts") o.scripts = std::stol(value());
    else if (a.starts_with("--")) die("unknown option " + std::string(a));
    else o.paths.emplace_back(a);
  }
  if (o.root.empty() || o.out.empty() || o.symbol.empty() || o.scripts < 0 || o.paths.empty()) {
    die("usage: --root DIR --out FILE --symbol NAME --scripts N PATH...");
  }
  return o;
}

std::optional<std::string> content_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},  // a JavaScript type, or the module script is refused
      {".css", "text/css"},
      {".png", "image/png"},
      {".ttf", "font/ttf"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& [ext, type] : types) {
    if (path.ends_with(ext)) return std::string(type);
  }
  return std::nullopt;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in || !std::filesystem::is_regular_file(file)) die("listed asset is missing: " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) die("brotli compression failed");
  out.resize(size);
  return out;
}

// "'sha256-" + standard Base64 (padded) of the SHA-256 of the plain bytes + "'".
std::string script_hash(const std::string& plain) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(plain.data(), plain.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) die("SHA-256 failed");
  std::array<unsigned char, 64> b64{};
  const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

std::vector<Entry> load_entries(const Options& o) {
  std::vector<Entry> entries;
  for (const auto& path : o.paths) {
    if (!path.starts_with('/') || path.find("..") != std::string::npos) die("bad asset path " + path);
    auto type = content_type_of(path);
    if (!type) die("no content type for " + path);
    std::string plain = read_file(o.root / path.substr(1));
    std::string compressed = brotli(plain);
    entries.push_back({path, std::move(*type), std::move(plain), std::move(compressed)});
  }
  std::ranges::sort(entries, {}, &Entry::path);
  if (std::ranges::adjacent_find(entries, {}, &Entry::path) != entries.end()) die("an asset path is listed twice");
  return entries;
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << (i % 24 == 23 ? ",\n" : ",");
  }
}

void write_source(std::ostream& out, const Options& o, const std::vector<Entry>& entries,
                  const std::vector<std::string>& hashes) {
  out << "// Generated by pelko_asset_gen; do not edit.\n#include <iterator>\n\n#include \"platform/shell/asset_table.hpp\"\n\n"
      << "namespace {\nusing pelko::shell::Asset;\nusing pelko::shell::PageHashes;\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "constexpr unsigned char data_" << i << "[] = {\n";
    write_bytes(out, entries[i].compressed);
    out << "};\n";
  }
  out << "constexpr Asset assets[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    out << "  {\"" << e.path << "\", \"" << e.content_type << "\", data_" << i << ", " << e.plain.size() << "},\n";
  }
  out << "};\nconstexpr std::string_view script_hashes[] = {\n";
  for (const auto& h : hashes) out << "  \"" << h << "\",\n";
  if (hashes.empty()) out << "  \"\"\n";
  out << "};\nconstexpr PageHashes page_hashes[] = {\n";
  for (const auto& e : entries) {
    if (e.path.ends_with(".html")) out << "  {\"" << e.path << "\", {}},\n";
  }
  const auto split = o.symbol.rfind("::");
  const std::string ns = split == std::string::npos ? "" : o.symbol.substr(0, split);
  const std::string name = split == std::string::npos ? o.symbol : o.symbol.substr(split + 2);
  out << "  {\"\", {}},\n};\n}  // namespace\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n";
  out << "extern const pelko::shell::AssetTable " << name << ";\n"
      << "constinit const pelko::shell::AssetTable " << name << "{assets, std::span(script_hashes).first("
      << hashes.size() << "), std::span(page_hashes).first(std::size(page_hashes) - 1)};\n";
  if (!ns.empty()) out << "}  // namespace " << ns << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_args(argc, argv);
  const auto entries = load_entries(o);
  std::vector<std::string> hashes;  // entries are sorted, so hashes come in ascending path order
  for (const auto& e : entries) {
    if (e.path.ends_with(".js")) hashes.push_back(script_hash(e.plain));
  }
  if (static_cast<long>(hashes.size()) != o.scripts) {
    die("expected " + std::to_string(o.scripts) + " script hashes, found " + std::to_string(hashes.size()));
  }
  const auto tmp = std::filesystem::path(o.out.string() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    write_source(out, o, entries, hashes);
    if (!out.flush()) die("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, o.out);
  return 0;
}
