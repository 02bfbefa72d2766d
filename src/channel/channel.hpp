// The content channel and the persisted launcher settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace pelko::channel {

// Follows the `experimental` setting; only ever compared for equality.
enum class Channel : std::uint8_t { production = 0, experimental = 1 };

// The Experimental install's folder inside the install root.
inline constexpr std::string_view experimental_folder = "Experimental";

inline Channel channel_of(bool experimental) { return experimental ? Channel::experimental : Channel::production; }

struct LauncherSettings {
  bool experimental = false;

  // Reads launcher-settings.json in `folder`; a missing or unusable file reads as false. Never fails.
  static LauncherSettings load(const std::filesystem::path& folder);
  // Creates `folder` as needed and replaces the file with the compact form (never written in place).
  Result<void> save(const std::filesystem::path& folder) const;
  // {"experimental":true} or {"experimental":false}, no spaces, no line end.
  std::string to_json() const;

  friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

}  // namespace pelko::channel
