#include "manifest/manifest.hpp"

namespace pelko::manifest {

Result<Manifest> read_manifest(std::string_view) { return fail_msg("manifest reader not built yet"); }

}  // namespace pelko::manifest
