// Starts tests/fixtures/content_server.py as a child process on 127.0.0.1, scripts it and reads its request
// log; the destructor stops it and removes its folder.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace pelko::testing {

struct LoggedRequest {
  std::string path;
  std::optional<std::string> range;
  double time = 0;  // monotonic seconds
  int port = 0;     // the client's port: equal ports mean a reused connection
};

using TempDir = test::TempDir;

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

class ContentServer {
 public:
  struct Tls {
    std::filesystem::path cert;
    std::filesystem::path key;
  };

  explicit ContentServer(std::optional<Tls> tls = std::nullopt) : tls_(tls.has_value()) {
    std::filesystem::create_directories(root());
    std::vector<std::string> args{PELKO_PYTHON, std::string(PELKO_FIXTURES_DIR) + "/content_server.py",
                                  "--root", root().string(), "--port-file", port_file().string(),
                                  "--script", script_file().string(), "--log", log_file().string()};
    if (tls) args.insert(args.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
    spawn(args);
    wait_for_port();
  }

  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  ~ContentServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" (https with TLS): the origin, without a trailing slash.
  std::string origin() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  std::filesystem::path root() const { return dir_.path() / "root"; }

  // Places a file under the served folder; `path` begins with '/'.
  void put(std::string_view path, std::string_view content) const {
    write_file(root() / std::string(path.substr(1)), content);
  }

  // Replaces the whole script (see content_server.py); every sequence starts again.
  void script(const nlohmann::json& rules) const {
    const auto tmp = script_file().string() + ".tmp";
    write_file(tmp, rules.dump());
    std::filesystem::rename(tmp, script_file());
  }

  std::vector<LoggedRequest> requests() const {
    std::vector<LoggedRequest> out;
    std::ifstream in(log_file());
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const auto j = nlohmann::json::parse(line);
      LoggedRequest r{j.at("path").get<std::string>(), std::nullopt, j.at("time").get<double>(), j.at("port").get<int>()};
      if (!j.at("range").is_null()) r.range = j.at("range").get<std::string>();
      out.push_back(std::move(r));
    }
    return out;
  }

  void clear_log() const { std::filesystem::remove(log_file()); }

  // The request log, one line a request, written when the request arrives.
  std::filesystem::path log_file() const { return dir_.path() / "requests.jsonl"; }

 private:
  std::filesystem::path port_file() const { return dir_.path() / "port"; }
  std::filesystem::path script_file() const { return dir_.path() / "script.json"; }

  void spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, PELKO_PYTHON, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " PELKO_PYTHON);
    }
  }

  void wait_for_port() {
    // Generous: a machine running the browser and display tests beside this one once took over 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(port_file());
      int port = 0;
      if (in >> port && port > 0) {
        port_ = static_cast<std::uint16_t>(port);
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("content server exited at start-up");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The destructor does not run for a throwing constructor: stop the child here.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("content server did not report its port");
  }

  TempDir dir_;
  bool tls_ = false;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace pelko::testing
