// Taskbar progress through the desktop's LauncherEntry signal on the session bus. Every failure is ignored:
// no bus, or no desktop listening, leaves the taskbar as it was.
#pragma once

#include <string>

#include "platform/bridge/operations.hpp"

namespace pelko::shell {

class Taskbar {
 public:
  // `desktop_id` is the desktop file's name, e.g. "pelko-launcher.desktop".
  explicit Taskbar(std::string desktop_id);
  // Main thread. `percent` is clamped to 0..100.
  void set_progress(bridge::ProgressStatus status, int percent);

  static constexpr const char* object_path = "/com/pelko/launcher/LauncherEntry";

 private:
  std::string app_uri_;
};

}  // namespace pelko::shell
