#include "manifest_gen.hpp"

#include <array>
#include <random>
#include <string_view>

namespace pelko::bench {
namespace {

constexpr std::array<std::string_view, 8> kAreas = {"Characters", "Environment", "Weapons", "UI",
                                                     "Audio",      "Maps",        "VFX",     "Animations"};
constexpr std::array<std::string_view, 8> kKinds = {"Textures", "Meshes", "Materials", "Blueprints",
                                                    "Sounds",   "Data",   "Particles", "Montages"};
constexpr std::array<std::string_view, 6> kPrefixes = {"T_", "SM_", "M_", "BP_", "SFX_", "DA_"};
constexpr std::array<std::string_view, 6> kSuffixes = {"_D", "_N", "_ORM", "_LOD0", "_Inst", ""};
constexpr std::array<std::string_view, 4> kExtensions = {".uasset", ".uexp", ".ubulk", ".umap"};

class Writer {
 public:
  explicit Writer(std::uint64_t seed) : rng_(seed) {}

  void file(std::string& out, std::size_t index, bool last) {
    out += "      {\"path\": \"";
    path(out, index);
    out += "\", \"sha256\": \"";
    digest(out);
    out += "\", \"size_bytes\": ";
    out += std::to_string(size());
    out += last ? "}\n" : "},\n";
  }

 private:
  template <class List>
  std::string_view pick(const List& list) {
    return list[rng_() % list.size()];
  }

  void path(std::string& out, std::size_t index) {
    out += "Pelko/Content/";
    out += pick(kAreas);
    out += '/';
    out += pick(kKinds);
    out += '/';
    out += pick(kPrefixes);
    out += pick(kAreas);
    out += '_';
    out += std::to_string(index);
    out += pick(kSuffixes);
    out += pick(kExtensions);
  }

  void digest(std::string& out) {
    // About a third of the publishers write upper-case digests.
    const char* digits = rng_() % 3 == 0 ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < 64; ++i) out += digits[rng_() % 16];
  }

  // Mostly kilobytes to megabytes, a few large archives.
  std::uint64_t size() {
    const auto bits = static_cast<unsigned>(rng_() % 31) + 4;
    return (std::uint64_t{1} << bits) + rng_() % (std::uint64_t{1} << bits);
  }

  std::mt19937_64 rng_;
};

void file_list(std::string& out, Writer& writer, std::size_t first, std::size_t count) {
  out += "    \"files\": [\n";
  for (std::size_t i = 0; i < count; ++i) writer.file(out, first + i, i + 1 == count);
  out += "    ]\n";
}

}  // namespace

std::string generate_manifest(std::size_t objects, std::uint64_t seed) {
  Writer writer(seed);
  const std::size_t patch = objects / 10;
  const std::size_t base = objects - patch;
  std::string out;
  out.reserve(objects * 200);
  out += "{\n  \"version\": \"1.4.12\",\n  \"base_version\": \"1.4.0\",\n  \"base\": {\n";
  file_list(out, writer, 0, base);
  out += "  },\n  \"patch\": {\n    \"from_base\": \"1.4.0\",\n";
  file_list(out, writer, base, patch);
  out += "  }\n}\n";
  return out;
}

}  // namespace pelko::bench
