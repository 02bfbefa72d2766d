#include "platform/shell/single_instance.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <thread>

#include "platform/runtime/fault.hpp"

namespace pelko::shell {
namespace {

constexpr guint32 do_not_queue = 4;          // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 primary_owner = 1;         // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 already_owner = 4;         // DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER
constexpr int bus_call_timeout_ms = 5000;

std::string object_path(std::string_view identifier) {
  std::string path = "/" + std::string(identifier) + "/SingleInstance";
  std::ranges::replace(path, '.', '/');
  std::ranges::replace(path, '-', '_');
  return path;
}

std::string introspection(std::string_view interface) {
  return "<node><interface name='" + std::string(interface) +
         "'><method name='Handover'><arg type='as' name='args' direction='in'/>"
         "<arg type='s' name='cwd' direction='in'/></method></interface></node>";
}

// A bus text is UTF-8, and an argument or folder name need not be: a byte sequence that is not becomes U+FFFD.
// The running launcher ignores both texts, and the method keeps the signature every release understands.
GVariant* bus_text(const std::string& text) {
  return g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* params, const GVariantType* reply) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, params, reply, G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr,
                                     nullptr);
}

}  // namespace

struct SingleInstance::Guard {
  GDBusConnection* bus = nullptr;
  std::string name;
  std::string path;
  Callback callback;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  bool owns_name = false;
  std::thread thread;

  ~Guard() {
    release();
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    if (thread.joinable()) {
      // Quit from inside the loop: a quit that lands before the thread has entered g_main_loop_run is
      // forgotten by it, and the join would wait for good (a second start that never ends).
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(quit, context);
      g_source_unref(quit);
      thread.join();
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    if (bus != nullptr) g_object_unref(bus);
  }

  void release() {
    if (!owns_name) return;
    owns_name = false;
    if (GVariant* reply = call_bus(bus, "ReleaseName", g_variant_new("(s)", name.c_str()), nullptr)) {
      g_variant_unref(reply);
    }
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto& guard = *static_cast<Guard*>(self);
    GVariantIter* iter = nullptr;
    const char* cwd = nullptr;
    g_variant_get(params, "(as&s)", &iter, &cwd);
    std::vector<std::string> args;
    const char* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) args.emplace_back(arg);
    g_variant_iter_free(iter);
    try {
      if (guard.callback) guard.callback(std::move(args), cwd);
    } catch (...) {
      // A fault of this thread, recorded; a second start must never take the running launcher down.
      runtime::worker_fault("the single-instance callback panicked: " + runtime::current_exception_text());
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Calls arrive on the guard's own thread: its context is the thread-default one when registering.
  bool register_handover(std::string_view interface) {
    node = g_dbus_node_info_new_for_xml(introspection(interface).c_str(), nullptr);
    if (node == nullptr) return false;
    static const GDBusInterfaceVTable vtable{&Guard::on_call, nullptr, nullptr, {}};
    g_main_context_push_thread_default(context);
    registration = g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable, this, nullptr,
                                                     nullptr);
    g_main_context_pop_thread_default(context);
    if (registration == 0) return false;
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    return true;
  }

  void hand_over(const std::vector<std::string>& args, const std::string& cwd) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& arg : args) g_variant_builder_add_value(&builder, bus_text(arg));
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), name.c_str(), "Handover",
                                                  g_variant_new("(as@s)", &builder, bus_text(cwd)), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
};

std::string SingleInstance::bus_name(std::string_view identifier) {
  return std::string(identifier) + ".SingleInstance";
}

SingleInstance::SingleInstance(Role role, std::unique_ptr<Guard> guard) : role_(role), guard_(std::move(guard)) {}
SingleInstance::~SingleInstance() = default;

void SingleInstance::release() {
  if (guard_) guard_->release();
}

std::unique_ptr<SingleInstance> SingleInstance::claim(std::string_view identifier,
                                                      const std::vector<std::string>& args, const std::string& cwd,
                                                      Callback on_second_start) {
  auto guard = std::make_unique<Guard>();
  guard->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (guard->bus == nullptr) return std::unique_ptr<SingleInstance>(new SingleInstance(Role::primary, nullptr));
  guard->name = bus_name(identifier);
  guard->path = object_path(identifier);
  guard->callback = std::move(on_second_start);
  // The handler is in place before the name is ours, so a start right after ours is never lost.
  if (!guard->register_handover(guard->name)) {
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::primary, nullptr));
  }

  GVariant* reply =
      call_bus(guard->bus, "RequestName", g_variant_new("(su)", guard->name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"));
  if (reply == nullptr) return std::unique_ptr<SingleInstance>(new SingleInstance(Role::primary, nullptr));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer == primary_owner || answer == already_owner) {
    guard->owns_name = true;
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::primary, std::move(guard)));
  }
  guard->hand_over(args, cwd);
  return std::unique_ptr<SingleInstance>(new SingleInstance(Role::handed_over, nullptr));
}

}  // namespace pelko::shell
