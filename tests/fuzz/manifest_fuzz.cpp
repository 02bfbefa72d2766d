// Whatever bytes arrive as manifest.json: no crash, no sanitizer report, and whatever is accepted
// holds only paths that pass the path rules and digests in lower-case hexadecimal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.hpp"

namespace {

using namespace pelko::manifest;

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "accepted manifest breaks a promise: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

bool lower_hex_digest(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (const char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void check_files(const std::vector<ManifestFile>& files) {
  for (const auto& f : files) {
    if (!validate_manifest_path(f.path.str())) broken("path fails the path rules", f.path.str());
    if (!lower_hex_digest(f.sha256)) broken("digest is not 64 lower-case hex digits", f.sha256);
  }
}

void check_accepted(const Manifest& m) {
  if (!is_release_version(m.version)) broken("version", m.version);
  if (!is_release_version(m.base_version)) broken("base_version", m.base_version);
  if (m.patch.from_base != "none" && !is_release_version(m.patch.from_base)) broken("from_base", m.patch.from_base);
  check_files(m.base.files);
  check_files(m.patch.files);
  // A manifest that came from the reader always has well-formed digests.
  const auto valid = m.validate();
  if (!valid && valid.error() == "manifest contains an invalid SHA256 digest") broken("validate", valid.error());
}

}  // namespace

// Undefined behaviour is recoverable by default; a fuzzer must stop at the first report.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto read = read_manifest(bytes)) {
    // No JSON text holds a raw NUL byte, and a byte-order mark is not white space.
    if (bytes.find('\0') != std::string_view::npos) broken("accepted a NUL byte", bytes);
    if (bytes.starts_with("\xef\xbb\xbf")) broken("accepted a leading byte-order mark", bytes);
    check_accepted(*read);
  } else if (read.error().full_text().empty()) {
    broken("refused with an empty error text", bytes);
  } else if (const std::string text = read.error().full_text(); text.starts_with("unexpected NUL byte")) {
    // The NUL byte named is the first one: a fault is reported where the reading meets it.
    const auto first = bytes.find('\0');
    if (first == std::string_view::npos || text != "unexpected NUL byte at offset " + std::to_string(first)) {
      broken("a NUL byte that is not the first one", bytes);
    }
  }
  // The path rules on raw bytes, valid UTF-8 or not: no crash, no out-of-bounds read.
  (void)validate_manifest_path(bytes);
  return 0;
}
