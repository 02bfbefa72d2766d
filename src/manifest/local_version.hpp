// What version.json of an install folder says: the release installed there and its base release.
#pragma once

#include <string>

namespace pelko::manifest {

struct LocalVersion {
  std::string version;
  std::string base_version;

  friend bool operator==(const LocalVersion&, const LocalVersion&) = default;
};

}  // namespace pelko::manifest
