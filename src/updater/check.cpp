#include "updater/check.hpp"

#include "updater/fetch.hpp"
#include "updater/version_record.hpp"

namespace pelko::updater {

Result<CheckResult> check(const std::filesystem::path& install_dir, bool experimental, const EngineConfig& config) {
  const auto local = read_local(install_dir);
  auto fetched = fetch_manifest(experimental, config);
  if (!fetched) return fail(std::move(fetched.error()));
  CheckResult result;
  result.remote_version = fetched->version;
  result.local_version = local ? local->version : "none";
  result.up_to_date = local && local->version == fetched->version;
  result.manifest = std::move(*fetched);
  return result;
}

}  // namespace pelko::updater
