// The installed release recorded in an install folder's version.json.
#pragma once

#include <string>

namespace pelko::manifest {

struct LocalVersion {
  std::string version;
  std::string base_version;
};

}  // namespace pelko::manifest
