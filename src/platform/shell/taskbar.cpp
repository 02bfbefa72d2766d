#include "platform/shell/taskbar.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

namespace pelko::shell {

using bridge::ProgressStatus;

Taskbar::Taskbar(std::string desktop_id) : app_uri_("application://" + std::move(desktop_id)) {}

void Taskbar::set_progress(ProgressStatus status, int percent) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // cached by GIO
  if (bus == nullptr) return;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  const bool visible = status != ProgressStatus::none;
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(visible));
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(std::clamp(percent, 0, 100) / 100.0));
  g_variant_builder_add(&props, "{sv}", "urgent", g_variant_new_boolean(status == ProgressStatus::error));
  g_dbus_connection_emit_signal(bus, nullptr, object_path, "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", app_uri_.c_str(), &props), nullptr);
  g_dbus_connection_flush(bus, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace pelko::shell
