// The shell in a real window under Xvfb, driven through a probe page of its own asset table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app_context/app_context.hpp"
#include "pelko/build_config.hpp"
#include "platform/shell/policy.hpp"
#include "platform/shell/shell.hpp"
#include "window_probe.hpp"

namespace pelko::test {
extern const shell::AssetTable probe_assets;
}

namespace pelko::shell {
namespace {

using nlohmann::json;
using test::probe_assets;
using bridge::CallTable;
using bridge::CallResult;
using bridge::Grant;
using bridge::on_worker;
using bridge::page_origin;
namespace op = bridge::op;

class ShellDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::set_webview_environment();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  static Context probe_context() { return app_context::build(probe_assets); }

  static bool run_until(const std::function<bool()>& done, int seconds = 20) {
    const gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    while (!done()) {
      if (g_get_monotonic_time() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    }
    return true;
  }
  static void pump(int ms) {
    const gint64 until = g_get_monotonic_time() + ms * 1000;
    run_until([&] { return g_get_monotonic_time() >= until; });
  }

  // Opens the window (shown unless asked not to) and waits for the probe page's script to have run.
  Window& open(Context context = probe_context(), CallTable commands = {}, ShellOptions options = {},
               bool show = true) {
    auto made = Shell::create(std::move(context), std::move(commands), std::move(options));
    EXPECT_TRUE(made) << (made ? "" : made.error().full_text());
    shell_ = std::move(*made);
    Window& w = *shell_->window("main");
    if (show) {
      w.show();
      w.focus();
    }
    EXPECT_TRUE(run_until([&] { return js(w, "return window.probeLoaded === true") == json(true); }));
    return w;
  }

  // Runs an async function body in the page and gives back its JSON result ("<exception>" when it threw).
  static json js(Window& w, const std::string& body) {
    struct Out {
      bool done = false;
      json value;
    } out;
    webkit_web_view_call_async_javascript_function(
        w.web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto& o = *static_cast<Out*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            o.value = "<exception> " + std::string(error != nullptr ? error->message : "");
            g_clear_error(&error);
          } else {
            char* text = jsc_value_to_json(value, 0);
            o.value = text != nullptr ? json::parse(text) : json();
            g_free(text);
            g_object_unref(value);
          }
          o.done = true;
        },
        &out);
    EXPECT_TRUE(run_until([&] { return out.done; })) << body;
    return out.value;
  }

  static std::string command_output(const std::string& command) {
    gchar* out = nullptr;
    g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
    std::string text = out != nullptr ? out : "";
    g_free(out);
    return text;
  }
  static std::string xid_of(Window& w) {
    return test::x_window_id(w.gtk_window());
  }

  void TearDown() override {
    shell_.reset();
    pump(50);
  }

  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellDisplay, WindowIsCreatedHiddenThenShownCentredFixedAndUndecorated) {
  Window& w = open(probe_context(), {}, {}, false);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w.gtk_window())));
  EXPECT_EQ(command_output("xwininfo -root -tree").find("\"Pelko\""), std::string::npos) << "not on screen yet";

  w.show();
  w.focus();
  ASSERT_TRUE(run_until([&] { return test::grab(w.gtk_window()).width > 0; }));
  pump(300);  // let the window manager settle
  const auto info = command_output("xwininfo -id " + xid_of(w));
  const auto field = [&](const std::string& name) {
    const auto at = info.find(name + ":");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size() + 1);
  };
  EXPECT_EQ(field("Width"), 480) << info;
  EXPECT_EQ(field("Height"), 280) << info;
  EXPECT_EQ(field("Absolute upper-left X"), (1280 - 480) / 2) << info;
  EXPECT_EQ(field("Absolute upper-left Y"), (1024 - 280) / 2) << info;

  const auto props = command_output("xprop -id " + xid_of(w));
  EXPECT_NE(props.find("WM_NAME(STRING) = \"Pelko\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Pelko\""), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 480 by 280"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified maximum size: 480 by 280"), std::string::npos) << props;
  EXPECT_NE(props.find("Icon (96 x 96)"), std::string::npos) << "the 96 x 96 icon";
  // Motif hints: flags (functions, decorations); functions: all but resize and maximise; decorations: none.
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x13, 0x0"), std::string::npos) << props;
  const auto allowed = command_output("xprop -id " + xid_of(w) + " _NET_WM_ALLOWED_ACTIONS");
  EXPECT_EQ(allowed.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << allowed;
  EXPECT_EQ(allowed.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << allowed;
}

TEST_F(ShellDisplay, FramesAreDarkFromTheFirstOne) {
  auto made = Shell::create(probe_context(), {});
  ASSERT_TRUE(made);
  shell_ = std::move(*made);
  Window& w = *shell_->window("main");
  std::vector<test::Pixels> frames;
  w.show();
  ASSERT_TRUE(run_until([&] {
    auto frame = test::grab(w.gtk_window());
    if (frame.width > 0) frames.push_back(std::move(frame));
    return frames.size() >= 40;
  }));
  EXPECT_FALSE(test::differs_from(frames.front(), 10, 13, 20, 2)) << "first frame is the window colour";
  for (const auto& f : frames) {
    EXPECT_FALSE(test::differs_from(f, 10, 13, 20, 2)) << "the probe page is all background";
  }
  ASSERT_TRUE(test::save_screenshot(w.gtk_window(), "probe-window.png"));
}

TEST_F(ShellDisplay, PolicyIsServedOnPagesOnly) {
  Window& w = open();
  const auto result = js(w, R"(
    const get = async (p) => { const r = await fetch(p);
      return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy'), await r.text()]; };
    return [await get('/index.html'), await get('/no/such/thing'), await get('/probe.js')];)");
  const auto policy = served_policy(app_context::security_policy(), probe_assets.script_hashes, {});
  ASSERT_TRUE(result.is_array() && result.size() == 3) << result;
  const auto markup = result[0][3];
  EXPECT_EQ(result[0][1], "text/html");
  EXPECT_EQ(result[0][2], policy);
  EXPECT_EQ(result[1][1], "text/html");
  EXPECT_EQ(result[1][2], policy) << "fallback carries the same header";
  EXPECT_EQ(result[1][3], markup) << "fallback is the page markup";
  EXPECT_EQ(result[2][1], "text/javascript");
  EXPECT_EQ(result[2][2], nullptr);
  EXPECT_NE(policy.find("script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-"), std::string::npos);
}

TEST_F(ShellDisplay, InlineHandlerDoesNotRunButInlineStyleApplies) {
  Window& w = open();
  const auto result = js(w, R"(
    document.getElementById('inline').click();
    await new Promise(r => setTimeout(r, 100));
    return [window.inlineRan === true, getComputedStyle(document.getElementById('styled')).color];)");
  EXPECT_EQ(result, json::array({false, "rgb(1, 2, 3)"}));
}

TEST_F(ShellDisplay, BridgeIsOneGlobalInTheTopFrameOnly) {
  Window& w = open();
  const auto result = js(w, R"(
    const b = window.__PELKO__;
    return [Object.keys(b).sort(), Object.keys(b.window).sort(), Object.isFrozen(b),
            document.getElementById('frame').contentWindow.__PELKO__ === undefined,
            await b.app.getVersion(), await b.app.getName()];)");
  EXPECT_EQ(result, json::parse(R"([["app","core","event","opener","window"],
    ["close","minimize","setProgressBar","startDragging"], true, true, "1.1.2", "Pelko"])"));
  const auto* settings = webkit_web_view_get_settings(w.web_view());
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(const_cast<WebKitSettings*>(settings)));
}

TEST_F(ShellDisplay, CommandsAnswerWithJsonOrThePlainFailureText) {
  CallTable commands;
  commands.add_sync("echo", [](const json& args) -> CallResult { return args; });
  commands.add_async("refuse", on_worker([](const json&) -> CallResult {
                       return std::unexpected("UPDATE_ALREADY_RUNNING: an update is already in progress");
                     }));
  Window& w = open(probe_context(), std::move(commands));
  const auto result = js(w, R"(
    const fails = async (p) => { try { await p; return 'resolved'; } catch (e) { return [typeof e, e]; } };
    const c = window.__PELKO__.core;
    return [await c.invoke('echo', {a: [1, 'é', null], b: {c: true}}), await c.invoke('echo'),
            await fails(c.invoke('refuse')), await fails(c.invoke('nope')), await fails(c.invoke('ECHO'))];)");
  EXPECT_EQ(result, json::parse(R"([{"a":[1,"é",null],"b":{"c":true}}, {},
    ["string","UPDATE_ALREADY_RUNNING: an update is already in progress"],
    ["string","command nope not found"], ["string","command ECHO not found"]])"));
}

TEST_F(ShellDisplay, EventsFromAWorkerArriveInOrderAndBeforeLaterReplies) {
  CallTable commands;
  Shell* shell = nullptr;
  commands.add_async("emit_then_answer", on_worker([&shell](const json&) -> CallResult {
                       for (int i = 0; i < 3; ++i) shell->emit("seq", i);
                       return "reply";
                     }));
  commands.add_sync("ping", [](const json&) -> CallResult { return "pong"; });
  Window& w = open(probe_context(), std::move(commands));
  shell = shell_.get();
  ASSERT_EQ(js(w, R"(window.got = []; window.unlisten = await window.__PELKO__.event.listen('tick',
                     (e) => got.push(e.event === 'tick' ? e.payload : 'wrong')); return true;)"), json(true));
  std::jthread worker([&] {
    for (int i = 0; i < 1000; ++i) shell->emit("tick", i);
  });
  const auto got = js(w, R"(return await new Promise((done) => { const check = () =>
    got.length >= 1000 ? done(got) : setTimeout(check, 10); check(); });)");
  worker.join();
  ASSERT_EQ(got.size(), 1000U);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);

  // After unlisten nothing more arrives; a reply posted after events comes after them.
  const auto after = js(w, R"(
    await unlisten();
    const log = [];
    await window.__PELKO__.event.listen('seq', (e) => log.push('event ' + e.payload));
    log.push(await window.__PELKO__.core.invoke('emit_then_answer'));
    return log;)");
  shell->emit("tick", 1000);
  EXPECT_EQ(js(w, "await window.__PELKO__.core.invoke('ping'); return got.length;"), json(1000));
  EXPECT_EQ(after, json::parse(R"(["event 0","event 1","event 2","reply"])"));
}

// A TCP listener on 127.0.0.1 that counts the connections it was offered.
class Listener {
 public:
  Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  int accepted() {
    int n = 0;
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; ++n) close(c);
    return n;
  }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(ShellDisplay, RemotePagesImagesConnectionsAndNewWindowsAreRefused) {
  Listener remote;
  Window& w = open();
  const std::string url = "http://127.0.0.1:" + std::to_string(remote.port());
  const auto result = js(w, "const u = '" + url + R"(';
    const img = new Image(); const loaded = new Promise((r) => { img.onload = () => r('loaded');
      img.onerror = () => r('blocked'); }); img.src = u + '/remote.png';
    const data = new Image(); const dataLoaded = new Promise((r) => { data.onload = () => r('loaded');
      data.onerror = () => r('blocked'); });
    data.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
    let fetched; try { await fetch(u + '/f'); fetched = 'fetched'; } catch { fetched = 'refused'; }
    const opened = window.open(u + '/popup');
    return [await loaded, await dataLoaded, fetched, opened === null];)");
  EXPECT_EQ(result, json::parse(R"(["blocked","loaded","refused",true])"));
  js(w, "location.href = '" + url + "/away'; return true;");
  pump(500);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(w.web_view())), std::string(page_origin) + "/index.html");
  EXPECT_EQ(js(w, "return window.probeLoaded === true && location.href;"), std::string(page_origin) + "/index.html");
  EXPECT_EQ(remote.accepted(), 0) << "nothing reached the remote address";
}

// Records the addresses the shell asks the desktop to open, instead of opening them.
ShellOptions recording_opener(std::vector<std::string>& opened) {
  ShellOptions options;
  options.open_url = [&opened](std::string_view url) -> Result<void> {
    opened.emplace_back(url);
    return {};
  };
  return options;
}

TEST_F(ShellDisplay, RefusedOperationsRunNothing) {
  Context context = probe_context();
  std::erase_if(context.grants, [](const Grant& g) { return g.operation == op::window_close; });
  std::vector<std::string> opened;
  Window& w = open(std::move(context), {}, recording_opener(opened));
  // The bridge offers none of the others: a page could still post them by hand.
  const auto result = js(w, R"(
    const fails = async (p) => { try { await p; return 'resolved'; } catch (e) { return e; } };
    const raw = (op, args = {}) => window.webkit.messageHandlers.pelko.postMessage(JSON.stringify({op, args}))
      .catch((e) => { throw e.message; });
    return [await fails(window.__PELKO__.window.close()), await fails(raw('window.maximize')),
            await fails(raw('window.toggleMaximize')), await fails(raw('window.setTitle', {title: 'x'})),
            await fails(raw('window.hide')), await fails(raw('opener.openPath', {path: '/etc'})),
            await fails(raw('opener.revealItemInDir', {path: '/etc/passwd'}))];)");
  EXPECT_EQ(result, json::parse(R"(["window.close not allowed on window main",
    "window.maximize not allowed on window main", "window.toggleMaximize not allowed on window main",
    "window.setTitle not allowed on window main", "window.hide not allowed on window main",
    "opener.openPath not allowed on window main", "opener.revealItemInDir not allowed on window main"])"));
  pump(200);
  ASSERT_NE(shell_->window("main"), nullptr) << "the window is still open";
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w.gtk_window())));
  EXPECT_FALSE(gtk_window_is_maximized(w.gtk_window()));
  EXPECT_STREQ(gtk_window_get_title(w.gtk_window()), "Pelko");
  EXPECT_TRUE(opened.empty());
}

TEST_F(ShellDisplay, OnlyTheThreeAddressesOpen) {
  std::vector<std::string> opened;
  Window& w = open(probe_context(), {}, recording_opener(opened));
  const std::string origin = build_config::production_origin;
  const std::string community = build_config::community_url;
  const std::vector<std::string> allowed{community, origin + "/launcher/Pelko-Windows-x86_64.exe",
                                         origin + "/launcher/Pelko-Linux-x86_64.AppImage"};
  const std::vector<std::string> refused{
      community.substr(0, community.size() - std::string_view("discord").size()),  // the maker's home page
      origin + "/launcher/feed-linux-x86_64.json",
      "mailto:support@pelko.game",
      "http" + community.substr(5),
      "file:///etc/passwd",
      allowed[2] + ".zsync",
  };
  const auto attempt = [&](const std::string& url) {
    return js(w, "try { return await window.__PELKO__.opener.openUrl(" + json(url).dump() +
                     "); } catch (e) { return 'refused: ' + e; }");
  };
  for (const auto& url : allowed) EXPECT_EQ(attempt(url), json(nullptr)) << url;
  for (const auto& url : refused) {
    EXPECT_EQ(attempt(url), json("refused: opener.openUrl not allowed on window main")) << url;
  }
  EXPECT_EQ(opened, allowed) << "each allowed address opened once, and nothing else";
}

TEST_F(ShellDisplay, WindowOperationsFromThePage) {
  Window& w = open();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  std::vector<std::string> updates;
  const guint sub = g_dbus_connection_signal_subscribe(
      bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        gchar* text = g_variant_print(params, FALSE);
        static_cast<std::vector<std::string>*>(data)->emplace_back(text);
        g_free(text);
      },
      &updates, nullptr);
  // The match rule goes out as a call of its own; a call answered after it means the bus has it in place.
  GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);
  const auto result = js(w, R"(
    const fails = async (p) => { try { await p; return 'resolved'; } catch (e) { return e; } };
    const b = window.__PELKO__.window;
    return [await b.setProgressBar({status: 'normal', progress: 42}), await b.setProgressBar({status: 'none'}),
            await fails(b.setProgressBar({status: 'bogus'})), await fails(b.startDragging())];)");
  EXPECT_EQ(result, json::parse(R"([null, null,
    "invalid args for window.setProgressBar: {status, progress} expected", "no mouse button is held on the window"])"));
  ASSERT_TRUE(run_until([&] { return updates.size() >= 2; }, 5));
  EXPECT_EQ(updates[0], "('application://pelko-launcher.desktop', {'progress-visible': <true>, 'progress': <0.41999999999999998>, 'urgent': <false>})");
  EXPECT_NE(updates[1].find("'progress-visible': <false>"), std::string::npos) << updates[1];
  g_dbus_connection_signal_unsubscribe(bus, sub);
  g_object_unref(bus);

  EXPECT_EQ(js(w, "return await window.__PELKO__.window.minimize();"), json(nullptr));
  EXPECT_TRUE(run_until([&] {
    return (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w.gtk_window()))) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }, 5)) << "minimised";
  w.unminimize();
  w.focus();
  js(w, "window.__PELKO__.window.close(); return true;");
  EXPECT_TRUE(run_until([&] { return shell_->window("main") == nullptr; }, 5)) << "closed";
}

}  // namespace
}  // namespace pelko::shell
