#include "app_context/app_context.hpp"

#include "pelko/build_config.hpp"
#include "platform/bridge/operations.hpp"

namespace pelko::app_context {

// The raw window icon (generated from icon-96.rgba at configure time).
extern const unsigned char icon_rgba[96 * 96 * 4];

shell::PackageInfo package_info() {
  return {
      .name = std::string(product_name),
      .version = std::string(version),
      .authors = "Pelko",
      .description = "Pelko game launcher",
      .package_name = std::string(package_name),
  };
}

shell::WindowConfig main_window_config() {
  return {
      .label = std::string(main_window),
      .title = "Pelko",
      .width = 480,
      .height = 280,
      .resizable = false,
      .maximizable = false,
      .centered = true,
      .visible = false,  // the setup hook shows it
      .decorations = false,
      .background = {10, 13, 20, 255},
      .page = "index.html",
  };
}

std::string security_policy() {
  return std::string("default-src 'self'; ") + "script-src 'self' 'unsafe-inline' 'unsafe-eval'; " +
         "connect-src 'self' ipc: http://ipc.localhost " + build_config::page_reporting_origin + "; " +
         "style-src 'self' 'unsafe-inline'; " + "img-src 'self' data:";
}

shell::RawIcon window_icon() { return {96, 96, icon_rgba}; }

std::vector<std::string> openable_urls() {
  const std::string launcher = std::string(build_config::production_origin) + "/launcher/";
  return {build_config::community_url, launcher + "Pelko-Windows-x86_64.exe", launcher + "Pelko-Linux-x86_64.AppImage"};
}

std::vector<bridge::Grant> window_grants() {
  namespace op = bridge::op;
  const std::vector<std::string> main{std::string(main_window)};
  std::vector<bridge::Grant> grants;
  for (const auto operation : {op::app_version, op::app_name, op::event_listen, op::event_unlisten, op::window_close,
                               op::window_minimize, op::window_start_dragging, op::window_set_progress_bar}) {
    grants.push_back({std::string(operation), main, std::nullopt});
  }
  grants.push_back({std::string(op::opener_open_url), main, openable_urls()});
  return grants;
}

shell::Context build(const shell::AssetTable& assets) {
  return {
      .product_name = std::string(product_name),
      .identifier = std::string(identifier),
      .package = package_info(),
      .window = main_window_config(),
      .security_policy = security_policy(),
      .assets = &assets,
      .icon = window_icon(),
      .grants = window_grants(),
  };
}

}  // namespace pelko::app_context
