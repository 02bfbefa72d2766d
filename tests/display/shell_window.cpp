// Opens the launcher's window with the real application context, the way start-up will: hidden, then shown
// and focused. For the display tests, screenshots and the start-up benchmark.
//   pelko_shell_window [--screenshot FILE] [--settle MS] [--exit-after-paint]
// The screenshot is taken MS milliseconds after the first paint (default 0).
// With either option it watches its own window and prints "painted <CLOCK_MONOTONIC ns>" once the page's
// content shows; without, it carries no probe (the benchmark watches it from outside).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "app_context/app_context.hpp"
#include "platform/shell/shell.hpp"
#include "window_probe.hpp"

int main(int argc, char** argv) {
  std::string screenshot;
  bool exit_after_paint = false;
  guint settle_ms = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[++i];
    if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) settle_ms = static_cast<guint>(std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--exit-after-paint") == 0) exit_after_paint = true;
  }
  pelko::test::set_webview_environment();
  gtk_init(&argc, &argv);
  auto shell = pelko::shell::Shell::create(pelko::app_context::build(pelko::app_context::ui_assets), {});
  if (!shell) {
    std::fprintf(stderr, "shell failed: %s\n", shell.error().full_text().c_str());
    return 101;
  }
  auto* window = (*shell)->window("main");
  window->show();
  window->focus();
  std::function<void()> after_paint = [&] {
    if (!screenshot.empty()) pelko::test::save_screenshot(window->gtk_window(), screenshot);
    if (exit_after_paint) (*shell)->quit();
  };
  if (!screenshot.empty() || exit_after_paint) {
    pelko::test::when_painted(window->gtk_window(), [&] {
      std::printf("painted %lld\n", pelko::test::monotonic_ns());
      std::fflush(stdout);
      g_timeout_add(settle_ms, +[](gpointer data) -> gboolean {
        static_cast<std::function<void()>*>(data)->operator()();
        return G_SOURCE_REMOVE;
      }, &after_paint);
    });
  }
  (*shell)->run();
  return 0;
}
