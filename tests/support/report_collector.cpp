#include "support/report_collector.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace pelko::test {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string body_line(const std::string& body, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = body.find('\n', start) + 1;
  return body.substr(start, body.find('\n', start) - start);
}

void write_atomic(const std::filesystem::path& p, const std::string& bytes) {
  const auto tmp = p.string() + ".tmp";
  std::ofstream(tmp, std::ios::binary) << bytes;
  std::filesystem::rename(tmp, p);
}

}  // namespace

std::string ReceivedEnvelope::header(std::string_view name) const {
  const auto same = [name](const std::string& h) {
    return std::ranges::equal(h, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  };
  for (const auto& [k, v] : headers) {
    if (same(k)) return v;
  }
  return {};
}

nlohmann::json ReceivedEnvelope::envelope_header() const { return nlohmann::json::parse(body_line(body, 0)); }
nlohmann::json ReceivedEnvelope::item_header() const { return nlohmann::json::parse(body_line(body, 1)); }
nlohmann::json ReceivedEnvelope::event() const { return nlohmann::json::parse(event_bytes()); }
std::string ReceivedEnvelope::event_bytes() const { return body_line(body, 2); }

ReportCollector::ReportCollector() {
  const std::string script = std::string(PELKO_FIXTURES_DIR) + "/report_collector.py";
  const std::string dir = dir_.path().string();
  std::vector<std::string> args{PELKO_PYTHON, script, "--dir", dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, PELKO_PYTHON, nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the report collector");
  }
  // Generous: a loaded machine can take seconds to start python; an early exit ends the wait at once.
  const auto port_file = dir_.path() / "port";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (!std::filesystem::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!std::filesystem::exists(port_file)) {
    stop();
    throw std::runtime_error("the report collector did not start");
  }
  port_ = std::stoi(read_file(port_file));
}

ReportCollector::~ReportCollector() { stop(); }

void ReportCollector::stop() {
  if (pid_ <= 0) return;
  const pid_t pid = std::exchange(pid_, -1);
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

std::string ReportCollector::dsn(std::string_view key, std::string_view project) const {
  return "http://" + std::string(key) + "@127.0.0.1:" + std::to_string(port_) + "/" + std::string(project);
}

void ReportCollector::control(const nlohmann::json& value) { write_atomic(dir_.path() / "control.json", value.dump()); }
void ReportCollector::answer_ok() { control({{"mode", "ok"}}); }
void ReportCollector::answer_slowly(double seconds) { control({{"mode", "slow"}, {"delay", seconds}}); }
void ReportCollector::answer_429(std::string retry_after) {
  control({{"mode", "429"}, {"retry_after", std::move(retry_after)}});
}
void ReportCollector::never_answer() { control({{"mode", "hang"}}); }

std::vector<ReceivedEnvelope> ReportCollector::envelopes() const {
  std::vector<ReceivedEnvelope> out;
  for (int n = 1;; ++n) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "%04d", n);
    const auto meta_path = dir_.path() / (std::string(stem) + ".json");
    if (!std::filesystem::exists(meta_path)) break;
    const auto meta = nlohmann::json::parse(read_file(meta_path));
    ReceivedEnvelope e{meta["path"].get<std::string>(), {}, read_file(dir_.path() / (std::string(stem) + ".body"))};
    for (const auto& h : meta["headers"]) e.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<ReceivedEnvelope> ReportCollector::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto got = envelopes();
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = envelopes();
  }
  return got;
}

}  // namespace pelko::test
