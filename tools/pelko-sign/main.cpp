// pelko-sign: makes the Ed25519 key pair and the signed feed of launcher updates.
//   pelko-sign keygen --out KEY.pem
//       writes a new private key (mode 0600, never over an existing file) and prints the public key in the
//       form the build setting PELKO_UPDATE_PUBLIC_KEY takes.
//   pelko-sign sign --key KEY.pem --version X.Y.Z --file FILE --url-name NAME > feed-linux-x86_64.json
//       signs a feed that offers FILE (its size and SHA-256 are measured here) as release X.Y.Z, to be
//       downloaded from <feed address>/NAME.
//   pelko-sign sign --key KEY.pem --empty > feed-linux-x86_64.json
//       signs a feed that offers no release.
// Release pipeline: build with -DPELKO_UPDATE_PUBLIC_KEY=<printed key>, upload the AppImage as NAME under the
// production origin's /launcher, then the feed beside it. Keep KEY.pem offline.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/sha256.hpp"
#include "platform/installer/feed.hpp"

namespace {

using pelko::installer::Release;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using FilePtr = std::unique_ptr<FILE, FileClose>;

int usage() {
  std::cerr << "usage: pelko-sign keygen --out KEY.pem\n"
               "       pelko-sign sign --key KEY.pem (--version X.Y.Z --file FILE --url-name NAME | --empty)\n";
  return 2;
}

int failure(std::string_view text) {
  std::cerr << "pelko-sign: " << text << "\n";
  return 1;
}

// "--name value" pairs and bare "--flag"s after the command.
std::optional<std::map<std::string, std::string>> parse_options(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--")) return std::nullopt;
    if (arg == "--empty") {
      options["empty"] = "";
    } else if (i + 1 < argc) {
      options[std::string(arg.substr(2))] = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

int keygen(const std::string& out) {
  const PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return failure("cannot make a key");
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failure("cannot create " + out + " (it must not exist yet)");
  const FilePtr file(::fdopen(fd, "w"));
  if (!file) {
    ::close(fd);
    return failure("cannot write " + out);
  }
  if (PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return failure("cannot write " + out);
  }
  std::string raw(32, '\0');
  std::size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &len) != 1) {
    return failure("cannot read the public key");
  }
  std::cout << pelko::installer::base64_encode(raw) << "\n";
  return 0;
}

PkeyPtr read_key(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "r"));
  if (!file) return nullptr;
  PkeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

// Size and SHA-256 of the release file.
std::optional<Release> measure(const std::string& path, std::string version, std::string url_name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  pelko::base::Sha256 digest;
  std::uint64_t size = 0;
  char buf[64 * 1024];
  while (in) {
    in.read(buf, sizeof buf);
    const auto n = static_cast<std::size_t>(in.gcount());
    digest.update(std::span<const char>(buf, n));
    size += n;
  }
  if (in.bad()) return std::nullopt;
  return Release{std::move(version), std::move(url_name), size, digest.finish_hex()};
}

std::optional<std::string> sign_payload(EVP_PKEY* key, std::string_view payload) {
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t len = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                     reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) != 1) {
    return std::nullopt;
  }
  signature.resize(len);
  return signature;
}

int sign(std::map<std::string, std::string>& options) {
  const PkeyPtr key = read_key(options["key"]);
  if (!key) return failure("cannot read an Ed25519 private key from " + options["key"]);
  std::optional<Release> release;
  if (!options.contains("empty")) {
    if (!pelko::installer::Version::parse(options["version"])) return failure("--version must be X.Y.Z");
    if (!pelko::installer::is_release_file_name(options["url-name"])) {
      return failure("--url-name must be 1 to 128 of [A-Za-z0-9._-], not beginning with '.'");
    }
    release = measure(options["file"], options["version"], options["url-name"]);
    if (!release) return failure("cannot read " + options["file"]);
    if (release->size == 0 || release->size > pelko::installer::release_size_limit) {
      return failure("the release file is empty or too large");
    }
  }
  const std::string payload = pelko::installer::feed_payload(release);
  const auto signature = sign_payload(key.get(), payload);
  if (!signature) return failure("cannot sign");
  std::cout << pelko::installer::feed_document(payload, *signature);
  return std::cout.flush() ? 0 : failure("cannot write the feed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  auto options = parse_options(argc, argv);
  if (!options) return usage();
  const std::string_view command = argv[1];
  if (command == "keygen" && options->contains("out") && options->size() == 1) return keygen(options->at("out"));
  const bool release_args = options->contains("version") && options->contains("file") && options->contains("url-name");
  const bool empty_args = options->contains("empty") && options->size() == 2;
  if (command == "sign" && options->contains("key") && ((release_args && options->size() == 4) || empty_args)) {
    return sign(*options);
  }
  return usage();
}
