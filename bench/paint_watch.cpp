// Watches another process's window from outside, the way a person sees it: polls the X server every 5 ms
// for a managed window of that process and reads what the screen shows there.
//   pelko_paint_watch PID [PNG]
// Prints "mapped <CLOCK_MONOTONIC ns>" when the window is first on screen and "painted <ns>" when it first
// shows the page's content, then exits 0; with PNG, that first painted frame is saved there, to see what
// counted. Exits 1 when the process ends or 60 s pass first.
// Watching from outside lets the benchmark treat every program alike, the launcher too, which has no probe.
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "window_probe.hpp"
#include "x_desktop.hpp"

namespace {

// Running, as opposed to gone or ended and not yet reaped by its parent (a zombie).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
  pelko::test::XDesktop desktop;
  bool mapped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && running(pid)) {
    const auto windows = desktop.windows_of(pid);
    if (!windows.empty()) {
      const pelko::test::Pixels pixels = desktop.grab(windows.front());
      if (!mapped && pixels.width > 0) {
        mapped = true;
        std::printf("mapped %lld\n", pelko::test::monotonic_ns());
        std::fflush(stdout);
      }
      if (pelko::test::shows_content(pixels)) {
        std::printf("painted %lld\n", pelko::test::monotonic_ns());
        std::fflush(stdout);
        if (argc == 3) pelko::test::save_png(pixels, argv[2]);
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 1;
}
