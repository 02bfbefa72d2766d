// The test build of the launcher: the tests point it at their own content server and report collector and
// switch on its fault probes through the environment. The shipping launcher has none of this.
#include <cstdlib>
#include <string_view>

#include "app/launcher.hpp"
#include "pelko/build_config.hpp"

namespace pelko::app {
namespace {

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : std::string(fallback);
}

}  // namespace

LaunchOptions launch_options() {
  LaunchOptions options;
  options.engine.production_origin = env_or("PELKO_TEST_PRODUCTION_ORIGIN", options.engine.production_origin);
  options.engine.experimental_origin = env_or("PELKO_TEST_EXPERIMENTAL_ORIGIN", options.engine.experimental_origin);
  options.engine.allow_insecure_http = true;
  options.reporting_address = env_or("PELKO_TEST_REPORTING_ADDRESS", "");
  options.allow_loopback_reporting = true;
  options.fault = env_or("PELKO_TEST_FAULT", "");
  options.env_probe_file = env_or("PELKO_TEST_ENV_PROBE", "");
  return options;
}

}  // namespace pelko::app
