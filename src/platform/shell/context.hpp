// What the shell builds the user interface from: fixed at build time, read-only while the process runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/bridge/grants.hpp"
#include "platform/shell/asset_table.hpp"

namespace pelko::shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Raw pixels, 8-bit RGBA, rows top to bottom: shown without decoding.
struct RawIcon {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool centered = false;
  bool visible = true;
  bool decorations = true;
  Rgba background;
  std::string page = "index.html";
};

struct Context {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  WindowConfig window;
  std::string security_policy;
  const AssetTable* assets = nullptr;
  RawIcon icon;
  std::vector<bridge::Grant> grants;
};

}  // namespace pelko::shell
