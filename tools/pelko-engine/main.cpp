// pelko-engine: drives the update engine from the command line, for tests, benchmarks and diagnosis.
//   pelko-engine download --origin URL --install DIR [--experimental]
//   pelko-engine fetch --origin URL [--experimental]
// Progress payloads go to standard output one per line, then one outcome line. SIGINT and SIGTERM cancel.
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "updater/download.hpp"
#include "updater/fetch.hpp"

namespace {

using pelko::updater::EngineConfig;
using ordered_json = nlohmann::ordered_json;

struct Args {
  std::string command;
  std::string origin;
  std::string install;
  bool experimental = false;
};

std::optional<Args> parse_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Args args;
  args.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--experimental") {
      args.experimental = true;
    } else if ((arg == "--origin" || arg == "--install") && i + 1 < argc) {
      (arg == "--origin" ? args.origin : args.install) = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  const bool ok = !args.origin.empty() &&
                  (args.command == "fetch" || (args.command == "download" && !args.install.empty()));
  return ok ? std::optional(args) : std::nullopt;
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string dump(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

int fail_line(const pelko::Error& e) {
  if (e.is_cancelled()) {
    print_line(R"({"outcome":"cancelled"})");
    return 130;
  }
  print_line(dump(ordered_json{{"outcome", "error"}, {"text", e.full_text()}}));
  return 1;
}

bool is_loopback_http(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
    if (origin.starts_with(host) && (origin.size() == host.size() || origin[host.size()] == ':')) return true;
  }
  return false;
}

EngineConfig config_for(const Args& args) {
  EngineConfig config;
  (args.experimental ? config.experimental_origin : config.production_origin) = args.origin;
  // A diagnosis tool pointed at a local server: plain http only there.
  config.allow_insecure_http = is_loopback_http(args.origin);
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse_args(argc, argv);
  if (!args) {
    std::fputs("usage: pelko-engine download --origin URL --install DIR [--experimental]\n"
               "       pelko-engine fetch --origin URL [--experimental]\n",
               stderr);
    return 2;
  }

  // Signals are taken by one thread with sigwait, so cancelling runs as ordinary code.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  pelko::runtime::CancellationToken token;
  std::thread([signals, token] {
    int received = 0;
    sigwait(&signals, &received);
    token.cancel();
  }).detach();

  const EngineConfig config = config_for(*args);
  if (args->command == "fetch") {
    auto manifest = pelko::updater::fetch_manifest(args->experimental, config, token);
    if (!manifest) return fail_line(manifest.error());
    print_line(dump(ordered_json{{"outcome", "ok"},
                                 {"version", manifest->version},
                                 {"base_version", manifest->base_version},
                                 {"files", manifest->base.files.size() + manifest->patch.files.size()}}));
    return 0;
  }

  const auto emit = [](std::string_view, std::string payload) { print_line(payload); };
  auto done = pelko::updater::download(emit, args->install, args->experimental, std::nullopt, token, config);
  if (!done) return fail_line(done.error());
  print_line(R"({"outcome":"ok"})");
  return 0;
}
