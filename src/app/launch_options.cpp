#include "app/launcher.hpp"
#include "pelko/build_config.hpp"

namespace pelko::app {

LaunchOptions launch_options() {
  LaunchOptions options;
  options.reporting_address = build_config::native_reporting_address;
  return options;
}

}  // namespace pelko::app
