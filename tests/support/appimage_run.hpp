// A launcher process as the installer framework sees it when it runs from an AppImage, without FUSE: the
// environment the AppImage runtime leaves (APPIMAGE, APPDIR), a mount table with the runtime's mount of the
// file at APPDIR, and the running program inside that mount. A test changes any part to build a situation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer/installer.hpp"

namespace pelko::testing {

// A mount table field as the kernel writes it: space, tab, newline and backslash as octal escapes.
inline std::string mountinfo_field(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto u = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + (u >> 6));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

struct AppImageRun {
  std::optional<std::string> appimage;  // APPIMAGE; nothing: not set
  std::optional<std::string> appdir;    // APPDIR; nothing: not set
  std::vector<installer::Mount> mounts;  // after the root file system and /proc, in this order
  std::filesystem::path executable;
  std::vector<std::string> more_vars;

  // As the AppImage runtime leaves it for `file` mounted at `mount_point`: the mount's type is "fuse." and the
  // file's name, its source that name.
  static AppImageRun of(const std::filesystem::path& file, const std::filesystem::path& mount_point,
                        std::vector<std::string> more = {}) {
    // The kernel names the mount point with every link resolved.
    const auto point = std::filesystem::weakly_canonical(mount_point);
    const std::string name = file.filename().string();
    return AppImageRun{file.string(), point.string(), {{point.string(), "fuse." + name, name}},
                       point / "usr" / "bin" / "pelko-launcher", std::move(more)};
  }

  // A launcher that runs from no AppImage.
  static AppImageRun outside(std::vector<std::string> more = {}) {
    return AppImageRun{std::nullopt, std::nullopt, {}, "/usr/lib/pelko/pelko-launcher", std::move(more)};
  }

  std::string mount_table() const {
    std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n";
    int id = 400;
    for (const auto& m : mounts) {
      const std::string n = std::to_string(++id);
      text += n + " 22 0:" + n + " / " + mountinfo_field(m.mount_point) + " ro,nosuid,nodev,relatime shared:" + n +
              " - " + mountinfo_field(m.type) + " " + mountinfo_field(m.source) + " ro,user_id=1000,group_id=1000\n";
    }
    return text;
  }

  base::Environment environment() const {
    base::Environment env(more_vars);
    env.mount_table = mount_table();
    env.executable = executable;
    if (appimage) env.vars.push_back("APPIMAGE=" + *appimage);
    if (appdir) env.vars.push_back("APPDIR=" + *appdir);
    return env;
  }
};

}  // namespace pelko::testing
