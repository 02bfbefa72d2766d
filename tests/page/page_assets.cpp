// Writes the launcher page exactly as the shell serves it, for the page tests' HTTP server:
//   pelko_page_assets DIR
// puts every asset's plain bytes under DIR and prints one JSON object: for each path its content type and
// Content-Security-Policy header (null when none), the fallback path, the addresses the window may open,
// and the version and name the bridge answers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app_context/app_context.hpp"
#include "platform/shell/asset_server.hpp"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelko_page_assets DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const auto context = pelko::app_context::build(pelko::app_context::ui_assets);
  nlohmann::ordered_json out;
  out["assets"] = nlohmann::ordered_json::object();
  for (const auto& asset : context.assets->assets) {
    auto served = pelko::shell::serve_asset(*context.assets, context.security_policy, asset.path);
    if (!served || !write_file(root / std::string(asset.path.substr(1)), served->body)) {
      std::fprintf(stderr, "cannot write %s\n", std::string(asset.path).c_str());
      return 1;
    }
    out["assets"][std::string(asset.path)] = {
        {"type", served->content_type},
        {"policy", served->policy ? nlohmann::ordered_json(*served->policy) : nlohmann::ordered_json()}};
  }
  out["fallback"] = pelko::shell::fallback_page;
  out["openable"] = pelko::app_context::openable_urls();
  out["version"] = context.package.version;
  out["name"] = context.package.name;
  std::puts(out.dump().c_str());
  return 0;
}
