// The launcher's application context: the fixed description the window shell builds the user interface
// from. Everything here is decided at build time; building it reads nothing and cannot fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelko/build_config.hpp"
#include "platform/bridge/grants.hpp"
#include "platform/shell/context.hpp"

namespace pelko::app_context {

inline constexpr std::string_view product_name = "Pelko";
// The project version of CMakeLists.txt, its one source: the self-update compares the same value.
inline constexpr std::string_view version = build_config::launcher_version;
inline constexpr std::string_view identifier = "com.pelko.launcher";  // key of the single-instance guard
inline constexpr std::string_view package_name = "pelko-launcher";
inline constexpr std::string_view main_window = "main";

// The page's files (generated from ui/ at build time).
extern const shell::AssetTable ui_assets;

shell::PackageInfo package_info();
shell::WindowConfig main_window_config();
// The five directives, in order, joined by "; ".
std::string security_policy();
// 96 x 96 RGBA pixels of the logo.
shell::RawIcon window_icon();
// The only addresses the page may open, compared whole: the community invite link, then the Windows and
// the Linux launcher installer under the production origin (whatever the channel).
std::vector<std::string> openable_urls();
// What window `main` may call of the shell's own operations: exactly what the page uses. Maximise and
// everything else the shell could offer is refused.
std::vector<bridge::Grant> window_grants();

// The complete context around an asset table (the launcher passes `ui_assets`; tests pass their own).
shell::Context build(const shell::AssetTable& assets);

}  // namespace pelko::app_context
