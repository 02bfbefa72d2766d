// The web-view shell: builds the window of a Context on GTK 3 + WebKitGTK 4.1, serves the asset table on its
// own scheme, and carries the page bridge between the web view and the bridge's protocol (platform/bridge):
// messages, answers, events, and what the shell's own operations do to a window. Every method is for the GTK
// main thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "platform/bridge/call.hpp"
#include "platform/bridge/call_table.hpp"
#include "platform/runtime/worker_pool.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/mailbox.hpp"
#include "platform/shell/taskbar.hpp"

namespace pelko::shell {

// The scheme of the page's own origin (bridge::page_origin): everything the page loads comes from there.
inline constexpr std::string_view asset_scheme = "pelko";
static_assert(bridge::page_origin.starts_with(asset_scheme) &&
              bridge::page_origin.substr(asset_scheme.size()).starts_with("://"));

class Shell;

class Window {
 public:
  Window(Shell& shell, std::string label);  // made by the Shell only
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }
  bool is_open() const { return open_; }

  void show();
  void focus();
  void unminimize();
  void close();
  void minimize();
  // Moves the window with the mouse button that is held on the page; fails when none is held.
  Result<void> start_dragging();

 private:
  friend class Shell;
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  };

  Shell* shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;  // owned reference
  WebKitWebView* view_ = nullptr;
  bool open_ = true;
  std::optional<Press> press_;
};

struct ShellOptions {
  // Opens an address with the desktop's handler (default: GIO's default handler for the URI).
  std::function<Result<void>(std::string_view url)> open_url;
  // Runs the waiting part of async commands (default: the shell's own worker pool).
  runtime::Spawn spawn;
};

class Shell {
  struct Token {};

 public:
  // Needs an initialised GTK display. Creates the context's window, hidden unless it says visible, and
  // starts loading its page.
  static Result<std::unique_ptr<Shell>> create(Context context, bridge::CallTable commands, ShellOptions options = {});
  Shell(Token, Context context, bridge::CallTable commands, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const Context& context() const { return context_; }
  // The open window with this label, or nullptr.
  Window* window(std::string_view label);
  // Any thread: runs `work` on the main thread, after everything posted before it.
  void post(std::function<void()> work) const { mailbox_.post(std::move(work)); }
  // Any thread: hands an event to every listener of every window, in order with replies and other events.
  void emit(std::string event, nlohmann::ordered_json payload);
  // Runs the main loop until the last window is closed or `quit` is called.
  void run();
  void quit();

 private:
  friend class Window;
  Result<void> create_window(const WindowConfig& config);
  void handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void window_destroyed(Window& window);

  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer window);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer window);
  static void on_window_destroy(GtkWidget*, gpointer window);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer window);

  Context context_;
  bridge::CallTable commands_;
  ShellOptions options_;
  Mailbox mailbox_;
  std::unique_ptr<runtime::WorkerPool> pool_;
  Taskbar taskbar_;
  WebKitWebContext* web_context_ = nullptr;  // owned reference
  GMainLoop* loop_ = nullptr;                // owned reference
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace pelko::shell
