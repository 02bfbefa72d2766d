// A deterministic, realistic manifest.json for benchmarks: game asset paths, digests in either
// letter case, sizes from a few bytes to gigabytes, one file record a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelko::bench {

// `objects` files in total, about one in ten of them in the patch.
std::string generate_manifest(std::size_t objects, std::uint64_t seed = 1);

}  // namespace pelko::bench
