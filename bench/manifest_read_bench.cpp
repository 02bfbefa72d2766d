// Reads and validates a generated manifest of 100000 objects and compares the time with a peer
// that only parses the same file: python3's json.load, started as a command in the same run.
//
//   manifest_read_bench [--objects N] [--runs N]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "manifest/manifest.hpp"
#include "manifest_gen.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The generated manifest on disk under a fresh unique name, removed when the benchmark ends.
class TempFile {
 public:
  explicit TempFile(std::string_view text) {
    std::string name = (fs::temp_directory_path() / "pelko-manifest-bench-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    path_ = name;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  }
  ~TempFile() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove(path_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::optional<std::string> slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run of ours: the file's bytes, the strict reader, the whole-manifest checks.
bool read_and_validate(const fs::path& path) {
  const auto bytes = slurp(path);
  if (!bytes) return false;
  const auto manifest = pelko::manifest::read_manifest(*bytes);
  if (!manifest) {
    std::fprintf(stderr, "read failed: %s\n", manifest.error().full_text().c_str());
    return false;
  }
  const auto valid = manifest->validate();
  if (!valid) std::fprintf(stderr, "validate failed: %s\n", valid.error().c_str());
  return valid.has_value();
}

// One run of the peer command, started without a shell.
bool run_peer(const std::string& python, const fs::path& path) {
  std::string interpreter = python, dash_c = "-c", script = "import json,sys; json.load(open(sys.argv[1]))";
  std::string file = path.string();
  char* argv[] = {interpreter.data(), dash_c.data(), script.data(), file.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, interpreter.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Best wall time of `runs` runs in seconds, or nothing when a run failed.
template <class Run>
std::optional<double> best_of(int runs, Run run) {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!run()) return std::nullopt;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

struct Options {
  std::size_t objects = 100000;
  int runs = 7;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--objects") options.objects = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--runs") options.runs = std::max(1, std::atoi(argv[i + 1]));
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const TempFile file(pelko::bench::generate_manifest(options.objects));
  std::error_code no_file;
  const auto bytes = file.path().empty() ? 0 : fs::file_size(file.path(), no_file);
  if (no_file || bytes == 0) {
    std::fprintf(stderr, "manifest_read: could not write the generated manifest\n");
    return 1;
  }
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);

  // Debian's interpreter by its path: a version-manager shim first on PATH would add its own start-up
  // (hundreds of milliseconds) to every peer run.
  const std::string python = PELKO_PYTHON;
  const auto ours = best_of(options.runs, [&] { return read_and_validate(file.path()); });
  const auto peer = best_of(options.runs, [&] { return run_peer(python, file.path()); });
  if (!ours || !peer) {
    std::fprintf(stderr, "manifest_read: a run failed (ours %s, peer %s)\n", ours ? "ok" : "failed",
                 peer ? "ok" : "failed");
    return 1;
  }
  std::printf("manifest_read: %zu objects, %.1f MiB, best of %d runs\n", options.objects, mib, options.runs);
  std::printf("  ours (read + validate):  %8.1f ms  %8.1f MiB/s\n", *ours * 1e3, mib / *ours);
  std::printf("  peer (%s json.load): %7.1f ms  %8.1f MiB/s\n", python.c_str(), *peer * 1e3, mib / *peer);
  std::printf("  ratio ours/peer: %.2f (goal: below 1.0)\n", *ours / *peer);
  return 0;
}
