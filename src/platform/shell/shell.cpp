#include "platform/shell/shell.hpp"

#include <libsoup/soup.h>

#include "platform/bridge/bridge.hpp"
#include "platform/bridge/bridge_script.hpp"
#include "platform/shell/asset_server.hpp"

namespace pelko::shell {
namespace {

// What the web view is built with: the page side of the bridge and the page's own address.
using bridge::bridge_handler_name;
using bridge::bridge_script;
using bridge::is_local_page;
using bridge::page_origin;

template <class T>
struct GFreeDeleter {
  void operator()(T* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter<gchar>>;

struct UnrefDeleter {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, UnrefDeleter>;

// Holds a page call's reply until its answer is ready; answers at most once, on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    // The last owner may be a worker; WebKit objects are released on the main thread.
    g_idle_add(
        [](gpointer data) {
          const std::unique_ptr<Refs> refs(static_cast<Refs*>(data));
          webkit_script_message_reply_unref(refs->first);
          g_object_unref(refs->second);
          return G_SOURCE_REMOVE;
        },
        std::make_unique<Refs>(reply_, context_).release());
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const bridge::CallResult& result) {
    if (result) {
      const auto text = result->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      GPtr<JSCValue> value(jsc_value_new_string(context_, text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
    }
  }

 private:
  using Refs = std::pair<WebKitScriptMessageReply*, JSCContext*>;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

Result<void> open_with_desktop(std::string_view url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "cannot open the address";
  g_clear_error(&error);
  return fail_msg(std::move(text));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && is_local_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* no_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

void set_background(GtkWidget* window, const Rgba& c) {
  const auto css = "window { background-color: rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                   std::to_string(c.b) + "," + std::to_string(c.a / 255.0) + "); }";
  GPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_icon(GtkWindow* window, const RawIcon& icon) {
  const auto stride = icon.width * 4;
  if (icon.width <= 0 || icon.rgba.size() != static_cast<std::size_t>(stride * icon.height)) return;
  GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, stride, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

WebKitWebView* new_web_view(WebKitWebContext* web_context, const WindowConfig& config) {
  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string script(bridge_script());
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), bridge_handler_name, nullptr);

  GPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content.get(), "settings", settings.get(), nullptr));
  const GdkRGBA bg{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
                   config.background.a / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(no_new_view), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu), nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(view));  // dropped files are refused
  gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
  return view;
}

// GDK hands this colour to the X server as the window's background, so the server fills the window with it
// from the first frame it shows, before GTK or the page has drawn. The call is deprecated for drawing;
// this is the one use it still has.
void set_x_background(GtkWidget* widget, gpointer config) {
  const auto& c = static_cast<const WindowConfig*>(config)->background;
  const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  gdk_window_set_background_rgba(gtk_widget_get_window(widget), &rgba);
#pragma GCC diagnostic pop
}

// The window manager offers neither resizing nor maximising.
void forbid_resize_and_maximize(GtkWidget* widget, gpointer) {
  gdk_window_set_functions(gtk_widget_get_window(widget),
                           static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE));
}

std::optional<std::string_view> text_or_none(const char* text) {
  return text != nullptr ? std::optional<std::string_view>(text) : std::nullopt;
}

// What the bridge's operations do to a window of this shell.
class WindowActions final : public bridge::WindowOperations {
 public:
  WindowActions(Window& window, const PackageInfo& package, Taskbar& taskbar, const ShellOptions& options)
      : window_(window), package_(package), taskbar_(taskbar), options_(options) {}

  std::string app_name() const override { return package_.name; }
  std::string app_version() const override { return package_.version; }
  void close() override { window_.close(); }
  void minimize() override { window_.minimize(); }
  Result<void> start_dragging() override { return window_.start_dragging(); }
  void set_progress(bridge::ProgressStatus status, int percent) override { taskbar_.set_progress(status, percent); }
  Result<void> open_url(std::string_view url) override { return options_.open_url(url); }

 private:
  Window& window_;
  const PackageInfo& package_;
  Taskbar& taskbar_;
  const ShellOptions& options_;
};

}  // namespace

// ---- Window ----

Window::Window(Shell& shell, std::string label) : shell_(&shell), label_(std::move(label)) {}

Window::~Window() {
  if (window_ == nullptr) return;
  if (open_) gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void Window::show() { gtk_widget_show(window_); }
void Window::focus() { gtk_window_present(GTK_WINDOW(window_)); }
void Window::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }
void Window::close() { gtk_window_close(GTK_WINDOW(window_)); }
void Window::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

Result<void> Window::start_dragging() {
  if (!press_) return fail_msg("no mouse button is held on the window");
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_->button), press_->x_root,
                             press_->y_root, press_->time);
  press_.reset();
  return {};
}

// ---- Shell ----

Shell::Shell(Token, Context context, bridge::CallTable commands, ShellOptions options)
    : context_(std::move(context)),
      commands_(std::move(commands)),
      options_(std::move(options)),
      taskbar_(context_.package.package_name + ".desktop") {
  if (!options_.open_url) options_.open_url = open_with_desktop;
  if (!options_.spawn) {
    pool_ = std::make_unique<runtime::WorkerPool>();
    options_.spawn = [pool = pool_.get()](std::function<void()> task) { pool->submit(std::move(task)); };
  }
}

Shell::~Shell() {
  mailbox_.close();
  windows_.clear();
  pool_.reset();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Result<std::unique_ptr<Shell>> Shell::create(Context context, bridge::CallTable commands, ShellOptions options) {
  if (gdk_display_get_default() == nullptr) return fail_msg("the window shell has no display");
  if (context.assets == nullptr) return fail_msg("the application context has no asset table");
  auto shell = std::make_unique<Shell>(Token{}, std::move(context), std::move(commands), std::move(options));
  shell->web_context_ = webkit_web_context_new();
  const std::string scheme(asset_scheme);
  webkit_web_context_register_uri_scheme(shell->web_context_, scheme.c_str(), &Shell::serve_request, shell.get(),
                                         nullptr);
  auto* security = webkit_web_context_get_security_manager(shell->web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  shell->loop_ = g_main_loop_new(nullptr, FALSE);
  if (auto made = shell->create_window(shell->context_.window); !made) return fail(std::move(made.error()));
  return shell;
}

Result<void> Shell::create_window(const WindowConfig& config) {
  auto window = std::make_unique<Window>(*this, config.label);
  window->view_ = new_web_view(web_context_, config);
  g_signal_connect(webkit_web_view_get_user_content_manager(window->view_),
                   ("script-message-with-reply-received::" + std::string(bridge_handler_name)).c_str(),
                   G_CALLBACK(&Shell::on_message), window.get());
  g_signal_connect(window->view_, "button-press-event", G_CALLBACK(&Shell::on_button_press), window.get());
  g_signal_connect(window->view_, "button-release-event", G_CALLBACK(&Shell::on_button_release), window.get());

  GtkWidget* gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window_ = GTK_WIDGET(g_object_ref_sink(gtk));
  auto* win = GTK_WINDOW(gtk);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_resizable(win, config.resizable);
  if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  set_background(gtk, config.background);
  set_icon(win, context_.icon);
  g_signal_connect_after(gtk, "realize", G_CALLBACK(set_x_background), &context_.window);
  if (!config.maximizable) g_signal_connect(gtk, "realize", G_CALLBACK(forbid_resize_and_maximize), nullptr);
  gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(window->view_));
  gtk_widget_show(GTK_WIDGET(window->view_));
  g_signal_connect(gtk, "destroy", G_CALLBACK(&Shell::on_window_destroy), window.get());
  if (config.visible) gtk_widget_show(gtk);
  webkit_web_view_load_uri(window->view_, (std::string(page_origin) + "/" + config.page).c_str());
  windows_.insert_or_assign(config.label, std::move(window));
  return {};
}

gboolean Shell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer window) {
  static_cast<Window*>(window)->press_ =
      Window::Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  return FALSE;
}

gboolean Shell::on_button_release(GtkWidget*, GdkEventButton*, gpointer window) {
  static_cast<Window*>(window)->press_.reset();
  return FALSE;
}

void Shell::on_window_destroy(GtkWidget*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  w->shell_->window_destroyed(*w);
}

void Shell::window_destroyed(Window& window) {
  window.open_ = false;
  window.view_ = nullptr;
  // Erased later: we are inside the window's own signal.
  post([this, label = window.label()] {
    const auto it = windows_.find(label);
    if (it != windows_.end() && !it->second->is_open()) windows_.erase(it);
    if (windows_.empty()) quit();
  });
}

Window* Shell::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it != windows_.end() && it->second->is_open() ? it->second.get() : nullptr;
}

void Shell::emit(std::string event, nlohmann::ordered_json payload) {
  post([this, script = bridge::event_script(event, payload)] {
    for (const auto& [label, window] : windows_) {
      if (!window->is_open()) continue;
      webkit_web_view_evaluate_javascript(window->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void Shell::run() { g_main_loop_run(loop_); }

void Shell::quit() {
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

// ---- serving and the bridge ----

void Shell::serve_request(WebKitURISchemeRequest* request, gpointer self) {
  const auto& shell = *static_cast<Shell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*shell.context_.assets, shell.context_.security_policy, path != nullptr ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().full_text().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served->body.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->policy) soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer window) {
  auto& w = *static_cast<Window*>(window);
  w.shell_->handle_message(w, message, reply);
  return TRUE;
}

void Shell::handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Every answer goes through the mailbox, so the page sees answers and events in the order they happened.
  bridge::Answer answer = [mailbox = mailbox_, pending](bridge::CallResult result) mutable {
    mailbox.post([pending = std::move(pending), result = std::move(result)] { pending->send(result); });
  };
  const GCharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
  WindowActions actions(window, context_.package, taskbar_, options_);
  const bridge::Caller caller{window.label(), text_or_none(webkit_web_view_get_uri(window.view_)), actions};
  bridge::handle_message({commands_, context_.grants, options_.spawn}, caller, text_or_none(text.get()),
                         std::move(answer));
}

}  // namespace pelko::shell
