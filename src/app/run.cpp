#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>

#include "app/command_table.hpp"
#include "app/launcher.hpp"
#include "app_context/app_context.hpp"
#include "channel/channel.hpp"
#include "core/locations.hpp"
#include "core/process_exit.hpp"
#include "core/telemetry.hpp"
#include "platform/installer/installer.hpp"
#include "platform/reporting/client.hpp"
#include "platform/runtime/fault.hpp"
#include "platform/shell/single_instance.hpp"

namespace pelko::app {
namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

[[noreturn]] void end_unreported(const std::string& line) {
  std::fprintf(stderr, "pelko-launcher: %s\n", line.c_str());
  std::fflush(stderr);
  _exit(101);
}

// The application context is built on a thread of its own with a generous stack.
shell::Context build_context(const LaunchOptions& options) {
  struct Job {
    const LaunchOptions* options;
    std::optional<shell::Context> context;
  } job{&options, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_thread_stack);
  pthread_t thread{};
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto& j = *static_cast<Job*>(data);
        try {
          if (j.options->fault != FaultProbe::context) j.context = app_context::build(*j.options->page);
        } catch (...) {
          // Reported below as a failed build.
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) end_unreported("unable to create thread with 8MiB stack: " + os_error_text(started));
  pthread_join(thread, nullptr);
  if (!job.context) end_unreported("the application context failed during creation");
  return std::move(*job.context);
}

void on_terminate() {
  std::string message = "uncaught exception";
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  fault(message);
}

// The panic hook, on the thread that faults: the fault is written to standard error, captured by the
// reporting client and flushed for at most 2 seconds before that thread goes on (or the process ends).
void record_fault(std::string_view message) {
  std::fprintf(stderr, "pelko-launcher: fault: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (auto client = reporting::current()) {
    client->capture_fault(message);
    client->flush(core::exit_flush_limit);
  }
}

void start_reporting(const LaunchOptions& options) {
  reporting::start(reporting::Options{
      .dsn = options.reporting_address,
      .release = release_name(),
      .environment = "Production",
      .allow_loopback_http = options.allow_loopback_reporting,
  });
  runtime::set_fault_hook(record_fault);
  std::set_terminate(on_terminate);
}

// The install identity and the Experimental setting go into every later report; missing ones are skipped.
void identify_install() {
  const auto root = core::install_root();
  if (!root) return;
  if (auto id = core::load_or_create_install_id(*root)) core::set_reporting_user(std::move(*id));
  core::tag_sentry_channel(channel::LauncherSettings::load(*root).experimental);
}

void write_env_probe(const std::string& file) {
  if (file.empty()) return;
  std::ofstream out(file);
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE", "GDK_BACKEND"}) {
    const char* value = std::getenv(name);
    out << name << '=' << (value ? value : "") << '\n';
  }
}

void setup(shell::Shell& shell, const LaunchOptions& options) {
  start_reporting(options);
  identify_install();
  write_env_probe(options.env_probe_file);
  auto* window = options.fault == FaultProbe::setup_window ? nullptr : shell.window(app_context::main_window);
  if (window == nullptr) fault("main webview window must exist");
  WebKitWebView* view = window->web_view();
  if (view == nullptr) fault("with_webview failed");
  // A web view without a settings object keeps its own policy.
  WebKitSettings* settings =
      options.fault == FaultProbe::no_webview_settings ? nullptr : webkit_web_view_get_settings(view);
  if (settings != nullptr) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  window->show();
  window->focus();
}

// A second start: bring the window forward. Runs on the guard's thread, so it only posts to the main loop.
void bring_forward(AppState& state) {
  auto* shell = state.shell.load();
  if (shell == nullptr) return;
  shell->post([shell] {
    if (auto* window = shell->window(app_context::main_window)) {
      window->unminimize();
      window->show();
      window->focus();
    }
  });
}

std::string working_folder() {
  std::string buf(4096, '\0');
  return ::getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.c_str()) : std::string();
}

}  // namespace

const std::string& release_name() {
  static const std::string release = std::string(app_context::package_name) + "@" + std::string(app_context::version);
  return release;
}

void fault(const std::string& message) { runtime::main_thread_fault(message); }

void run(int argc, char** argv) {
  installer::startup();
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);

  const LaunchOptions options = launch_options();
  static AppState state;
  state.engine = options.engine;

  const std::vector<std::string> args(argv, argv + argc);
  const auto guard = shell::SingleInstance::claim(app_context::identifier, args, working_folder(),
                                                  [](std::vector<std::string>, std::string) { bring_forward(state); });
  if (guard->role() == shell::SingleInstance::Role::handed_over) _exit(0);
  state.guard = guard.get();

  shell::Context context = build_context(options);
  // The launcher has no options of its own, and GTK gets none either: the arguments go to the running launcher
  // of a second start and nowhere else.
  if (!gtk_init_check(nullptr, nullptr)) end_unreported("the application failed to run: cannot open the display");
  auto commands = make_command_table(state);
  if (options.add_commands) options.add_commands(commands);
  auto shell = shell::Shell::create(std::move(context), std::move(commands));
  if (!shell) end_unreported("the application failed to run: " + shell.error().full_text());
  state.shell.store(shell->get());

  // The setup hook runs once, when the main loop starts. `run` never returns, so `job` outlives it.
  struct SetupJob {
    shell::Shell* shell;
    const LaunchOptions* options;
  } job{shell->get(), &options};
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        const auto& j = *static_cast<SetupJob*>(data);
        try {
          setup(*j.shell, *j.options);
        } catch (const std::exception& e) {
          fault(e.what());
        } catch (...) {
          fault("setup hook failed");
        }
        return G_SOURCE_REMOVE;
      },
      &job, nullptr);
  (*shell)->run();
  _exit(0);
}

}  // namespace pelko::app
