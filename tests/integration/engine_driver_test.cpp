// The pelko-engine driver as other checks use it: one progress payload per line, then one outcome line,
// exit status 0, 1 or 130, and SIGINT or SIGTERM cancelling a running download.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/engine_process.hpp"
#include "support/content_server.hpp"
#include "support/planted.hpp"
#include "support/release.hpp"
#include "updater/progress.hpp"
#include "updater/version_record.hpp"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Release release() {
  return Release{"1.0.1", "1.0.0", "1.0.0",
                 {{"Pelko/Content/Paks/pakchunk0.pak", pattern_bytes(200000, 1)}, {"Engine/readme.txt", "read me"}},
                 {{"Pelko/Binaries/Linux/PelkoClient-Linux-Shipping", pattern_bytes(90000, 2)}}};
}

// A progress line is exactly the payload that the engine's own serialiser writes for its values.
bool is_progress_line(const std::string& line) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("phase")) return false;
  const updater::DownloadProgress p{j.at("phase") == "verifying" ? updater::Phase::verifying : updater::Phase::downloading,
                                    j.at("percent").get<std::uint8_t>(), j.at("file").get<std::string>(),
                                    j.at("bytes_done").get<std::uint64_t>(), j.at("bytes_total").get<std::uint64_t>()};
  return p.to_json() == line;
}

struct DriverCase {
  std::string name;
  std::vector<std::string> args;                 // after the command; {origin} and {install} expanded
  std::function<void(const ContentServer&, const Release&)> serve = [](const ContentServer&, const Release&) {};
  std::function<void(const fs::path& install)> arrange = [](const fs::path&) {};  // the install folder before
  bool relative_install = false;  // {install} is given relative to the driver's working folder
  std::optional<int> signal_after_progress{};    // sent once the first progress line is out
  int exit_code = 0;
  std::string last_line;  // {origin} expanded
  bool progress = false;  // at least one progress line before it
  std::optional<manifest::LocalVersion> record{};
  std::function<void(const fs::path& install)> then = [](const fs::path&) {};  // the install folder after
};

std::string expand(std::string text, const std::string& origin, const std::string& install) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{origin}", origin}, {"{install}", install}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

void drip(const ContentServer& server, const Release& r) {
  nlohmann::json rules = nlohmann::json::object();
  const nlohmann::json slow = {{"drip_bytes", 4096}, {"drip_interval", 0.05}};
  for (const auto& o : r.base) rules[r.served_path("base", o.path)] = slow;
  for (const auto& o : r.patch) rules[r.served_path("patch", o.path)] = slow;
  server.script(rules);
}

std::vector<DriverCase> driver_cases() {
  const std::string exe_url = "{origin}/client/linux/patch/1.0.1/Pelko/Binaries/Linux/PelkoClient-Linux-Shipping";
  return {
      {.name = "download to the end",
       .args = {"download", "--origin", "{origin}", "--install", "{install}"},
       .last_line = R"({"outcome":"ok"})",
       .progress = true,
       .record = manifest::LocalVersion{"1.0.1", "1.0.0"}},
      {.name = "download into a relative install folder: the objects beside the record",
       .args = {"download", "--origin", "{origin}", "--install", "{install}"},
       .relative_install = true,
       .last_line = R"({"outcome":"ok"})",
       .progress = true,
       .record = manifest::LocalVersion{"1.0.1", "1.0.0"},
       .then = [](const fs::path& install) {
         for (const char* object : {"Pelko/Content/Paks/pakchunk0.pak", "Engine/readme.txt",
                                    "Pelko/Binaries/Linux/PelkoClient-Linux-Shipping"}) {
           EXPECT_TRUE(fs::is_regular_file(install / object)) << object;
         }
         EXPECT_FALSE(fs::exists(install / install.filename()));
       }},
      {.name = "download from the Experimental origin",
       .args = {"download", "--origin", "{origin}", "--install", "{install}", "--experimental"},
       .last_line = R"({"outcome":"ok"})",
       .progress = true,
       .record = manifest::LocalVersion{"1.0.1", "1.0.0"}},
      {.name = "manifest missing",
       .args = {"download", "--origin", "{origin}", "--install", "{install}"},
       .serve = [](const ContentServer& s, const Release&) { s.script({{"/client/linux/manifest.json", {{"status", 404}}}}); },
       .exit_code = 1,
       .last_line = R"({"outcome":"error","text":"PLATFORM_BUILD_UNAVAILABLE"})"},
      {.name = "object missing",
       .args = {"download", "--origin", "{origin}", "--install", "{install}"},
       .serve = [](const ContentServer& s, const Release& r) {
         s.script({{r.served_path("patch", r.patch[0].path), {{"status", 404}}}});
       },
       .exit_code = 1,
       .last_line = R"({"outcome":"error","text":"HTTP error for )" + exe_url +
                    R"(: HTTP status client error (404 Not Found) for url ()" + exe_url + ")\"}",
       .progress = true},
      {.name = "SIGINT cancels",
       .args = {"download", "--origin", "{origin}", "--install", "{install}"},
       .serve = drip,
       .signal_after_progress = SIGINT,
       .exit_code = 130,
       .last_line = R"({"outcome":"cancelled"})",
       .progress = true},
      {.name = "SIGTERM cancels",
       .args = {"download", "--origin", "{origin}", "--install", "{install}"},
       .serve = drip,
       .signal_after_progress = SIGTERM,
       .exit_code = 130,
       .last_line = R"({"outcome":"cancelled"})",
       .progress = true},
      {.name = "a FIFO at the first object's partial file is refused, not waited on",
       .args = {"download", "--origin", "{origin}", "--install", "{install}"},
       .arrange = [](const fs::path& install) {
         ASSERT_TRUE(plant(Planted::fifo, install / "Pelko/Content/Paks/pakchunk0.pak.pelko_dl"));
       },
       .exit_code = 1,
       .last_line = R"({"outcome":"error","text":"UNSAFE_INSTALL_LINK: install tree contains a filesystem link"})",
       .then = [](const fs::path& install) {
         EXPECT_EQ(kind_at(install / "Pelko/Content/Paks/pakchunk0.pak.pelko_dl"), 0u);  // the next run is free
       }},
      {.name = "fetch",
       .args = {"fetch", "--origin", "{origin}"},
       .last_line = R"({"outcome":"ok","version":"1.0.1","base_version":"1.0.0","files":3})"},
      {.name = "fetch of a missing manifest",
       .args = {"fetch", "--origin", "{origin}", "--experimental"},
       .serve = [](const ContentServer& s, const Release&) { s.script({{"/client/linux/manifest.json", {{"status", 404}}}}); },
       .exit_code = 1,
       .last_line = R"({"outcome":"error","text":"PLATFORM_BUILD_UNAVAILABLE"})"},
  };
}

bool wait_for_progress(const EngineProcess& engine, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto lines = engine.lines();
    if (!lines.empty() && is_progress_line(lines.front())) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(EngineDriver, OutputLinesAndExitStatus) {
  const ContentServer server;
  const Release r = release();
  r.publish(server);
  for (const DriverCase& c : driver_cases()) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const fs::path install_dir = tmp.path() / "install";
    const std::string install = c.relative_install ? "install" : install_dir.string();
    server.script(nlohmann::json::object());
    c.serve(server, r);
    c.arrange(install_dir);
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a, server.origin(), install));
    EngineProcess engine(args, tmp.path() / "out", c.relative_install ? tmp.path() : fs::path());
    if (c.signal_after_progress) {
      ASSERT_TRUE(wait_for_progress(engine, 20s)) << engine.errors();
      engine.signal(*c.signal_after_progress);
    }
    EXPECT_EQ(engine.exit_code(), c.exit_code) << engine.errors();
    const auto lines = engine.lines();
    ASSERT_FALSE(lines.empty()) << engine.errors();
    EXPECT_EQ(lines.back(), expand(c.last_line, server.origin(), install));
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(is_progress_line(lines[i])) << lines[i];
    EXPECT_EQ(lines.size() > 1, c.progress) << lines.size() << " lines";
    EXPECT_EQ(updater::read_local(install_dir), c.record);
    c.then(install_dir);
  }
}

}  // namespace
}  // namespace pelko::testing
