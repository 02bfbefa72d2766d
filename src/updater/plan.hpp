// Which objects a download run fetches, from where, and which version record it writes afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "manifest/local_version.hpp"
#include "manifest/manifest.hpp"

namespace pelko::updater {

struct PlannedFile {
  std::string url;              // the object's full address on the channel's origin
  manifest::ManifestFile file;  // path, digest and size as the manifest gave them
};

struct DownloadPlan {
  std::vector<PlannedFile> files;  // in download order
  std::string version;             // to record in version.json once every object is in place
  std::string base_version;
};

// Patch only when the install already holds the patch's base; the base with the patch laid over it when
// the patch starts from the manifest's own base; the base alone otherwise. Comparisons are byte-exact.
// Fails only when `origin` is not a usable CDN base, which is a defect of the build settings.
[[nodiscard]] Result<DownloadPlan> plan_downloads(const std::optional<manifest::LocalVersion>& local,
                                                  manifest::Manifest manifest, std::string_view origin);

}  // namespace pelko::updater
