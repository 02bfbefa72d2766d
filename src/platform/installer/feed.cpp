#include "platform/installer/feed.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>

namespace pelko::installer {
namespace {

using json = nlohmann::json;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr std::size_t ed25519_key_size = 32;
constexpr std::size_t ed25519_signature_size = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint32_t> parse_number(std::string_view part) {
  if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit)) return std::nullopt;
  if (part.size() > 1 && part.front() == '0') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

Result<void> verify_signature(std::string_view payload, std::string_view signature_b64, std::string_view key_b64) {
  const auto key = base64_decode(key_b64);
  if (key_b64 == "unset" || !key || key->size() != ed25519_key_size) {
    return fail_msg("no usable launcher update public key in this build");
  }
  const auto signature = base64_decode(signature_b64);
  if (!signature || signature->size() != ed25519_signature_size) return fail_msg("malformed signature");
  const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return fail_msg("no usable launcher update public key in this build");
  }
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                                  signature->size(), reinterpret_cast<const unsigned char*>(payload.data()),
                                  payload.size());
  if (ok != 1) return fail_msg("signature does not verify");
  return {};
}

const std::string* string_at(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

Result<Release> read_release(const json& r) {
  if (!r.is_object()) return fail_msg("release is not an object");
  const auto* version = string_at(r, "version");
  const auto* file = string_at(r, "file");
  const auto* sha256 = string_at(r, "sha256");
  const auto size = r.find("size");
  if (!version || !Version::parse(*version)) return fail_msg("release version is not X.Y.Z");
  if (!file || !is_release_file_name(*file)) return fail_msg("release file name is not a plain name");
  if (!sha256 || !is_sha256_hex(*sha256)) return fail_msg("release sha256 is not 64 lower-case hex digits");
  if (size == r.end() || !size->is_number_unsigned()) return fail_msg("release size is not a whole number");
  const auto bytes = size->get<std::uint64_t>();
  if (bytes == 0 || bytes > release_size_limit) return fail_msg("release size out of range");
  return Release{*version, *file, bytes, *sha256};
}

Result<std::optional<Release>> read_payload(std::string_view payload) {
  const json p = json::parse(payload, nullptr, false);
  if (p.is_discarded() || !p.is_object()) return fail_msg("payload is not a JSON object");
  const auto format = p.find("format");
  if (format == p.end() || !format->is_number_unsigned() || format->get<std::uint64_t>() != feed_format) {
    return fail_msg("unknown feed format");
  }
  const auto* product = string_at(p, "product");
  const auto* platform = string_at(p, "platform");
  if (!product || *product != feed_product) return fail_msg("feed is not for this product");
  if (!platform || *platform != feed_platform) return fail_msg("feed is not for this platform");
  const auto release = p.find("release");
  if (release == p.end()) return fail_msg("feed has no release entry");
  if (release->is_null()) return std::optional<Release>{};
  auto read = read_release(*release);
  if (!read) return fail(std::move(read.error()));
  return std::optional<Release>{std::move(*read)};
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  const auto dot1 = text.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  const auto dot2 = text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, dot1));
  const auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto patch = parse_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

bool is_release_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '_' || c == '-';
  });
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const auto body = text.substr(0, text.find_last_not_of('=') + 1);
  const std::size_t padding = text.size() - body.size();
  const bool alphabet = std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '+' || c == '/';
  });
  if (!alphabet || padding > 2) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) < padding) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string feed_payload(const std::optional<Release>& release) {
  nlohmann::ordered_json p;
  p["format"] = feed_format;
  p["product"] = feed_product;
  p["platform"] = feed_platform;
  if (release) {
    p["release"] = {{"version", release->version}, {"file", release->file}, {"size", release->size},
                    {"sha256", release->sha256}};
  } else {
    p["release"] = nullptr;
  }
  return p.dump();
}

std::string feed_document(std::string_view payload, std::string_view signature) {
  nlohmann::ordered_json d;
  d["payload"] = base64_encode(payload);
  d["signature"] = base64_encode(signature);
  return d.dump() + "\n";
}

Result<std::optional<Release>> read_feed(std::string_view document, std::string_view public_key_b64) {
  const json d = json::parse(document, nullptr, false);
  const auto* payload_b64 = d.is_object() ? string_at(d, "payload") : nullptr;
  const auto* signature_b64 = d.is_object() ? string_at(d, "signature") : nullptr;
  if (!payload_b64 || !signature_b64) return fail_msg("not a signed feed document");
  const auto payload = base64_decode(*payload_b64);
  if (!payload) return fail_msg("malformed payload");
  if (auto verified = verify_signature(*payload, *signature_b64, public_key_b64); !verified) {
    return fail(std::move(verified.error()));
  }
  return read_payload(*payload);
}

}  // namespace pelko::installer
