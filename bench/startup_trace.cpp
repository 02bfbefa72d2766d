// A start-up trace without a line of logging in the programs it traces: preloaded (LD_PRELOAD) into a
// program and the WebKit processes it starts, it stands in front of the GTK, GIO and WebKit calls that
// start-up makes, and appends "<CLOCK_MONOTONIC ns> <pid> <process> <event> [detail]" lines to the file
// named by PELKO_TRACE_FILE. Each stand-in calls the real function. bench/run-window-bench --trace uses it.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int trace_fd() {
  static const int fd = [] {
    const char* file = std::getenv("PELKO_TRACE_FILE");
    return file != nullptr ? ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  return fd;
}

std::string process_name() {
  char name[64] = "?";
  if (FILE* f = std::fopen("/proc/self/comm", "r")) {
    if (std::fgets(name, sizeof name, f) != nullptr) name[std::strcspn(name, "\n")] = '\0';
    std::fclose(f);
  }
  return name;
}

// One write a line, so lines of several processes never interleave.
void mark(const char* event, const char* detail = "") {
  if (trace_fd() < 0) return;
  static const std::string process = process_name();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[512];
  const int n = std::snprintf(line, sizeof line, "%lld %d %s %s %s\n",
                              static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec, ::getpid(),
                              process.c_str(), event, detail);
  if (n > 0) (void)!::write(trace_fd(), line, static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof line) - 1)));
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Marks the first few of a repeated event only.
bool first_times(std::atomic<int>& count, int times) { return count.fetch_add(1) < times; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static const char* const names[] = {"started", "redirected", "committed", "finished"};
  mark("load-changed", names[event]);
}

gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer) {
  static std::atomic<int> count{0};
  if (first_times(count, 3)) mark("web-view-draw");
  return FALSE;
}

void on_web_process_starting(WebKitWebContext*, gpointer) { mark("web-process-requested"); }

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  mark("window-mapped");
  return FALSE;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) {
  static std::atomic<int> count{0};
  if (first_times(count, 1)) mark("first-bridge-call");
  return FALSE;  // the program's own handler answers
}

struct SchemeHandler {
  WebKitURISchemeRequestCallback callback;
  gpointer data;
};

void traced_request(WebKitURISchemeRequest* request, gpointer handler) {
  const auto* h = static_cast<SchemeHandler*>(handler);
  mark("request", webkit_uri_scheme_request_get_path(request));
  h->callback(request, h->data);
}

// WebKit's own finish calls the other finish: mark the outer call only.
thread_local int finishing = 0;

void mark_finished(WebKitURISchemeRequest* request) {
  if (finishing == 0) mark("request-answered", webkit_uri_scheme_request_get_path(request));
}

// Showing a top-level window: marked, and its mapping too.
void traced_show(const char* function, GtkWidget* widget) {
  const bool window = GTK_IS_WINDOW(widget);
  if (window) {
    g_signal_connect(widget, "map-event", G_CALLBACK(on_map), nullptr);
    mark("window-show");
  }
  real<void (*)(GtkWidget*)>(function)(widget);
  if (window) mark("window-show-done");
}

__attribute__((constructor)) void started() { mark("process-initialised"); }

}  // namespace

extern "C" {

gboolean gtk_init_check(int* argc, char*** argv) {
  mark("gtk-init");
  const gboolean ok = real<gboolean (*)(int*, char***)>("gtk_init_check")(argc, argv);
  mark("gtk-init-done");
  return ok;
}

void gtk_init(int* argc, char*** argv) {
  mark("gtk-init");
  real<void (*)(int*, char***)>("gtk_init")(argc, argv);
  mark("gtk-init-done");
}

GDBusConnection* g_bus_get_sync(GBusType type, GCancellable* cancellable, GError** error) {
  static std::atomic<int> count{0};
  const bool traced = first_times(count, 2);
  if (traced) mark("bus-connect");
  using Get = GDBusConnection* (*)(GBusType, GCancellable*, GError**);
  GDBusConnection* bus = real<Get>("g_bus_get_sync")(type, cancellable, error);
  if (traced) mark("bus-connect-done");
  return bus;
}

GVariant* g_dbus_connection_call_sync(GDBusConnection* bus, const gchar* name, const gchar* path,
                                      const gchar* interface, const gchar* method, GVariant* params,
                                      const GVariantType* reply, GDBusCallFlags flags, gint timeout,
                                      GCancellable* cancellable, GError** error) {
  mark("bus-call", method);
  GVariant* out = real<GVariant* (*)(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant*, const GVariantType*, GDBusCallFlags, gint, GCancellable*, GError**)>(
      "g_dbus_connection_call_sync")(bus, name, path, interface, method, params, reply, flags, timeout, cancellable,
                                     error);
  mark("bus-call-done", method);
  return out;
}

WebKitWebContext* webkit_web_context_new() {
  mark("web-context-new");
  WebKitWebContext* context = real<WebKitWebContext* (*)()>("webkit_web_context_new")();
  g_signal_connect(context, "initialize-web-process-extensions", G_CALLBACK(on_web_process_starting), nullptr);
  mark("web-context-new-done");
  return context;
}

void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                            WebKitURISchemeRequestCallback callback, gpointer data,
                                            GDestroyNotify destroy) {
  (void)destroy;  // the handler lives as long as the process
  real<void (*)(WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback, gpointer, GDestroyNotify)>(
      "webkit_web_context_register_uri_scheme")(context, scheme, traced_request, new SchemeHandler{callback, data},
                                                nullptr);
}

void webkit_uri_scheme_request_finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                                      const gchar* type) {
  ++finishing;
  real<void (*)(WebKitURISchemeRequest*, GInputStream*, gint64, const gchar*)>("webkit_uri_scheme_request_finish")(
      request, stream, length, type);
  --finishing;
  mark_finished(request);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request,
                                                    WebKitURISchemeResponse* response) {
  ++finishing;
  real<void (*)(WebKitURISchemeRequest*, WebKitURISchemeResponse*)>(
      "webkit_uri_scheme_request_finish_with_response")(request, response);
  --finishing;
  mark_finished(request);
}

void webkit_user_content_manager_add_script(WebKitUserContentManager* manager, WebKitUserScript* script) {
  mark("user-script-add");
  real<void (*)(WebKitUserContentManager*, WebKitUserScript*)>("webkit_user_content_manager_add_script")(manager,
                                                                                                          script);
  mark("user-script-add-done");
}

gboolean webkit_user_content_manager_register_script_message_handler_with_reply(WebKitUserContentManager* manager,
                                                                                const char* name,
                                                                                const char* world) {
  const gboolean ok = real<gboolean (*)(WebKitUserContentManager*, const char*, const char*)>(
      "webkit_user_content_manager_register_script_message_handler_with_reply")(manager, name, world);
  g_signal_connect(manager, "script-message-with-reply-received", G_CALLBACK(on_bridge_message), nullptr);
  return ok;
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), nullptr);
  mark("load-uri");
  real<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri")(view, uri);
  mark("load-uri-done");
}

void webkit_settings_set_hardware_acceleration_policy(WebKitSettings* settings,
                                                      WebKitHardwareAccelerationPolicy policy) {
  // WebKit sets its default while it builds a settings object; the program's own call comes after.
  const char* const names[] = {"on-demand", "always", "never"};
  const char* name = policy >= 0 && policy < 3 ? names[policy] : "?";
  mark("acceleration-policy", name);
  real<void (*)(WebKitSettings*, WebKitHardwareAccelerationPolicy)>(
      "webkit_settings_set_hardware_acceleration_policy")(settings, policy);
  mark("acceleration-policy-done", name);
}

void gtk_widget_show(GtkWidget* widget) { traced_show("gtk_widget_show", widget); }
void gtk_widget_show_all(GtkWidget* widget) { traced_show("gtk_widget_show_all", widget); }

}  // extern "C"
