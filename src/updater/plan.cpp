#include "updater/plan.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

namespace pelko::updater {
namespace {

using manifest::CdnBase;
using manifest::ManifestFile;

struct SetAddress {
  const CdnBase& base;
  std::string_view set;
  std::string_view version;
};

// Moves each file the filter keeps into the plan, with its address in the given set and release.
template <class Keep>
void append_files(std::vector<PlannedFile>& out, std::vector<ManifestFile>& files, const SetAddress& where,
                  Keep keep) {
  for (ManifestFile& file : files) {
    if (!keep(file)) continue;
    std::string url = file.object_url(where.base, where.set, where.version);
    out.push_back(PlannedFile{std::move(url), std::move(file)});
  }
}

void append_all(std::vector<PlannedFile>& out, std::vector<ManifestFile>& files, const SetAddress& where) {
  append_files(out, files, where, [](const ManifestFile&) { return true; });
}

// Base objects that the patch replaces are left out; the set borrows the patch's path texts, which stay
// in place until the base loop is done.
void append_base_under_patch(std::vector<PlannedFile>& out, manifest::Manifest& m, const CdnBase& base) {
  std::unordered_set<std::string_view> patched;
  patched.reserve(m.patch.files.size());
  for (const ManifestFile& file : m.patch.files) patched.insert(file.path.str());
  append_files(out, m.base.files, {base, "base", m.base_version},
               [&](const ManifestFile& file) { return !patched.contains(file.path.str()); });
}

}  // namespace

Result<DownloadPlan> plan_downloads(const std::optional<manifest::LocalVersion>& local, manifest::Manifest manifest,
                                    std::string_view origin) {
  const auto base = CdnBase::parse(origin);
  if (!base) return fail(base.error());
  DownloadPlan plan;
  const SetAddress patch_address{*base, "patch", manifest.version};
  if (local && local->base_version == manifest.patch.from_base) {
    plan.files.reserve(manifest.patch.files.size());
    append_all(plan.files, manifest.patch.files, patch_address);
    plan.version = std::move(manifest.version);
  } else if (manifest.patch.from_base == manifest.base_version && !manifest.patch.files.empty()) {
    plan.files.reserve(manifest.base.files.size() + manifest.patch.files.size());
    append_base_under_patch(plan.files, manifest, *base);
    append_all(plan.files, manifest.patch.files, patch_address);
    plan.version = std::move(manifest.version);
  } else {
    plan.files.reserve(manifest.base.files.size());
    append_all(plan.files, manifest.base.files, {*base, "base", manifest.base_version});
    plan.version = manifest.base_version;
  }
  plan.base_version = std::move(manifest.base_version);
  return plan;
}

}  // namespace pelko::updater
