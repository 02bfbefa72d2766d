// The game update commands in-process: a recording fake of the shell (events with their arrival times, tasks
// on plain threads), content servers for both channels and the report collector.
#include "core/update_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha256.hpp"
#include "core/telemetry.hpp"
#include "platform/reporting/client.hpp"
#include "platform/runtime/fault.hpp"
#include "support/content_server.hpp"
#include "support/release.hpp"
#include "support/report_collector.hpp"
#include "support/temp_dir.hpp"
#include "updater/install_tree.hpp"
#include "updater/version_record.hpp"

namespace pelko::core {
namespace {

using namespace std::chrono_literals;
using channel::Channel;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using pelko::testing::ContentServer;
using pelko::testing::write_file;

constexpr std::string_view manifest_path = "/client/linux/manifest.json";

std::string sha256_hex(std::string_view bytes) {
  base::Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One release of a channel: base objects only, so a fresh install downloads every one of them.
struct Release {
  std::string version = "1.0.1";
  std::string base_version = "1.0.1";  // a base-only release records this
  std::vector<std::pair<std::string, std::string>> files{{"Pelko/a.bin", "alpha"}, {"Pelko/b.bin", "bravo!"}};

  std::string manifest() const {
    json entries = json::array();
    for (const auto& [path, content] : files) {
      entries.push_back({{"path", path}, {"sha256", sha256_hex(content)}, {"size_bytes", content.size()}});
    }
    return json{{"version", version},
                {"base_version", base_version},
                {"base", {{"files", entries}}},
                {"patch", {{"from_base", base_version}, {"files", json::array()}}}}
        .dump();
  }
  std::string object_path(std::string_view path) const {
    return "/client/linux/base/" + base_version + "/" + std::string(path);
  }
  void publish(const ContentServer& server) const {
    server.put(manifest_path, manifest());
    for (const auto& [path, content] : files) server.put(object_path(path), content);
  }
};

Release big_release(std::size_t size) {
  Release r;
  r.files = {{"Pelko/big.bin", testing::pattern_bytes(size, 7)}};
  return r;
}

bool is_final(std::string_view name) {
  return name == "download:complete" || name == "download:cancelled" || name == "download:error";
}

struct Event {
  std::string name;
  std::string payload;
  Clock::time_point at;
};

// The page's side of the events, in arrival order.
class Recorder {
 public:
  updater::EmitEvent emit() {
    return [this](std::string_view name, std::string payload) {
      const std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::move(payload), Clock::now()});
      changed_.notify_all();
    };
  }
  std::vector<Event> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> finals() const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (is_final(e.name)) out.push_back(std::move(e));
    }
    return out;
  }
  // True once `count` final events have arrived; false after `limit`.
  bool wait_for_finals(std::size_t count, std::chrono::milliseconds limit = 30s) const {
    std::unique_lock lock(mutex_);
    const auto arrived = [&] {
      return std::ranges::count_if(events_, [](const Event& e) { return is_final(e.name); });
    };
    return changed_.wait_for(lock, limit, [&] { return static_cast<std::size_t>(arrived()) >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

// The async run time of the fake shell: each task on its own thread, joined at the end of the test.
class Threads {
 public:
  runtime::Spawn spawn() {
    return [this](std::function<void()> task) {
      const std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(task));
    };
  }
  void join() {
    std::vector<std::thread> running;
    {
      const std::lock_guard lock(mutex_);
      running.swap(threads_);
    }
    for (auto& t : running) t.join();
  }
  ~Threads() { join(); }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Polls `ready` every 5 ms; false after `limit`.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::size_t count_path(const ContentServer& server, std::string_view path) {
  const auto log = server.requests();
  return static_cast<std::size_t>(std::ranges::count_if(log, [&](const auto& r) { return r.path == path; }));
}

// What the page would receive, in one printable line.
std::string shown(const CommandResult& result) {
  return result ? "answer " + result->dump() : "error " + result.error();
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

class UpdateCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    cancel_update(gate);
    threads.join();
    reporting::stop();
  }

  std::filesystem::path root() const { return dir.path() / "Pelko"; }
  SelectedInstall production() const { return {Channel::production, root()}; }
  SelectedInstall experimental() const { return {Channel::experimental, root() / "Experimental"}; }

  updater::EngineConfig config() const {
    updater::EngineConfig c;
    c.production_origin = production_server.origin();
    c.experimental_origin = experimental_server.origin();
    c.manifest_base_pause = 20ms;
    c.manifest_connect_timeout = 5s;
    c.manifest_read_timeout = 20s;
    c.download_connect_timeout = 5s;
    c.download_read_timeout = 20s;
    c.download_retry_pause = 20ms;
    c.allow_insecure_http = true;
    return c;
  }

  CommandResult check(const Result<SelectedInstall>& selected) {
    return check_for_updates(cache, engine, selected);
  }
  CommandResult download(const Result<SelectedInstall>& selected) {
    return download_update(cache, gate, recorder.emit(), threads.spawn(), engine, selected);
  }
  // Starts a download and waits for its final event, which it gives back.
  Event download_to_end(const Result<SelectedInstall>& selected) {
    const std::size_t before = recorder.finals().size();
    const auto answer = download(selected);
    EXPECT_EQ(shown(answer), "answer null");
    EXPECT_TRUE(recorder.wait_for_finals(before + 1));
    wait_until_free(gate);  // the flag drops just after the final event
    const auto finals = recorder.finals();
    return finals.size() > before ? finals[before] : Event{};
  }

  void start_reporting() {
    collector.emplace();
    reporting::start(test::reporting_options(*collector));
  }
  // Every report the client has captured so far, once it has handed them over.
  std::vector<std::string> reported() {
    EXPECT_TRUE(reporting::current()->flush(10s));
    std::vector<std::string> out;
    for (const auto& e : collector->envelopes()) out.push_back(e.event()["message"].get<std::string>());
    return out;
  }

  void expect_installed(const SelectedInstall& install, const Release& release) const {
    for (const auto& [path, content] : release.files) {
      EXPECT_EQ(read_file(install.folder / path), content) << path;
    }
    const auto record = updater::read_local(install.folder);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->version, release.version);
  }

  // The final event is the task's last word: nothing follows it.
  void expect_one_final_last(std::string_view name) const {
    const auto events = recorder.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(recorder.finals().size(), 1u);
    EXPECT_EQ(events.back().name, name);
  }

  test::TempDir dir;
  ContentServer production_server;
  ContentServer experimental_server;
  std::optional<test::ReportCollector> collector;
  updater::EngineConfig engine = config();
  CachedManifest cache;
  DownloadGate gate;
  Recorder recorder;
  Threads threads;  // last: joined before anything the tasks use goes away
};

TEST_F(UpdateCommands, CheckStatusCases) {
  struct Case {
    const char* name;
    Channel channel;
    std::optional<manifest::LocalVersion> record;  // in the selected install's folder
    std::string remote_version;
    std::string status;
  };
  const Case cases[] = {
      {"fresh install", Channel::production, std::nullopt, "1.0.1",
       R"({"up_to_date":false,"local_version":"none","remote_version":"1.0.1"})"},
      {"same version, another base", Channel::production, manifest::LocalVersion{"1.0.1", "0.9.0"}, "1.0.1",
       R"({"up_to_date":true,"local_version":"1.0.1","remote_version":"1.0.1"})"},
      {"same number in another form", Channel::production, manifest::LocalVersion{"1.02.0", "1.0.0"}, "1.2.0",
       R"({"up_to_date":false,"local_version":"1.02.0","remote_version":"1.2.0"})"},
      {"older version", Channel::production, manifest::LocalVersion{"1.0.0", "1.0.0"}, "1.0.1",
       R"({"up_to_date":false,"local_version":"1.0.0","remote_version":"1.0.1"})"},
      {"experimental reads its own folder and origin", Channel::experimental, std::nullopt, "2.0.0",
       R"({"up_to_date":false,"local_version":"none","remote_version":"2.0.0"})"},
      {"experimental up to date", Channel::experimental, manifest::LocalVersion{"2.0.0", "2.0.0"}, "2.0.0",
       R"({"up_to_date":true,"local_version":"2.0.0","remote_version":"2.0.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root());
    const SelectedInstall selected = c.channel == Channel::production ? production() : experimental();
    const ContentServer& used = c.channel == Channel::production ? production_server : experimental_server;
    const ContentServer& other = c.channel == Channel::production ? experimental_server : production_server;
    // The other channel's folder holds a matching record, which must not be read.
    const SelectedInstall unused = c.channel == Channel::production ? experimental() : production();
    write_file(unused.folder / "version.json", updater::serialize_local_version({c.remote_version, "1.0.0"}));
    if (c.record) write_file(selected.folder / "version.json", updater::serialize_local_version(*c.record));
    Release release;
    release.version = c.remote_version;
    release.publish(used);
    Release{.version = "9.9.9"}.publish(other);
    used.clear_log();
    other.clear_log();

    const auto status = check(selected);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->dump(), c.status);
    EXPECT_EQ(count_path(used, manifest_path), 1u);
    EXPECT_TRUE(other.requests().empty());
    const auto cached = cache.take();
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->first, c.channel);
    EXPECT_EQ(cached->second.version, c.remote_version);
  }
}

// Each failure is answered with its text and reported as the classification decides; the manifest of the
// earlier good check stays cached, so the next download asks for no manifest.
TEST_F(UpdateCommands, FailedCheckAnswersItsTextAndKeepsTheCache) {
  struct Case {
    const char* name;
    json script;  // for the manifest
    bool no_root;
    std::string text;
    std::size_t reports;
  };
  const Case cases[] = {
      {"404", {{"status", 404}}, false, "PLATFORM_BUILD_UNAVAILABLE", 0},
      {"503 on every attempt", {{"status", 503}}, false,
       "manifest fetch: upstream server error 503 Service Unavailable", 1},
      {"no install root", json::object(), true, "Cannot determine XDG data directory", 1},
  };
  start_reporting();
  const Release release;
  release.publish(production_server);
  std::size_t reports_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root());
    production_server.script(json::object());
    ASSERT_TRUE(check(production()).has_value());

    production_server.script({{std::string(manifest_path), c.script}});
    const Result<SelectedInstall> selected =
        c.no_root ? Result<SelectedInstall>(fail_msg("Cannot determine XDG data directory")) : production();
    EXPECT_EQ(shown(check(selected)), "error " + c.text);
    const auto reports = reported();
    ASSERT_EQ(reports.size(), reports_before + c.reports);
    if (c.reports) {
      EXPECT_EQ(reports.back(), c.text);
    }
    reports_before = reports.size();

    production_server.clear_log();
    EXPECT_EQ(download_to_end(production()).name, "download:complete");
    EXPECT_EQ(count_path(production_server, manifest_path), 0u);
    expect_installed(production(), release);
  }
}

TEST_F(UpdateCommands, DownloadWithNoInstallRootIsAnsweredReportedAndLeavesGateAndCache) {
  start_reporting();
  const Release release;
  release.publish(production_server);
  ASSERT_TRUE(check(production()).has_value());
  EXPECT_EQ(shown(download(fail_msg("Cannot determine XDG data directory"))),
            "error Cannot determine XDG data directory");
  EXPECT_EQ(reported(), std::vector<std::string>{"Cannot determine XDG data directory"});
  EXPECT_FALSE(gate.is_running());
  EXPECT_TRUE(recorder.events().empty());

  production_server.clear_log();
  EXPECT_EQ(download_to_end(production()).name, "download:complete");
  EXPECT_EQ(count_path(production_server, manifest_path), 0u) << "the cached manifest was still there";
}

TEST_F(UpdateCommands, SecondDownloadIsRefusedUnreportedAndTheFirstGoesOn) {
  start_reporting();
  const Release release = big_release(64 * 1024);
  release.publish(production_server);
  production_server.script(
      {{release.object_path("Pelko/big.bin"), {{"drip_bytes", 2048}, {"drip_interval", 0.03}}}});

  ASSERT_TRUE(check(production()).has_value());
  ASSERT_EQ(shown(download(production())), "answer null");
  ASSERT_TRUE(check(production()).has_value());
  EXPECT_EQ(shown(download(production())), "error UPDATE_ALREADY_RUNNING: an update is already in progress");
  EXPECT_TRUE(gate.is_running());
  EXPECT_TRUE(cache.take().has_value()) << "the refusal leaves the second check's manifest in place";

  ASSERT_TRUE(recorder.wait_for_finals(1));
  threads.join();
  expect_one_final_last("download:complete");
  EXPECT_EQ(recorder.finals()[0].payload, "null");
  expect_installed(production(), release);
  EXPECT_EQ(count_path(production_server, manifest_path), 2u) << "only the two checks";
  EXPECT_TRUE(reported().empty());
}

TEST_F(UpdateCommands, CancelDuringThrottledDownloadKeepsThePartialAndTheNextResumes) {
  start_reporting();
  constexpr std::size_t size = 256 * 1024;
  const Release release = big_release(size);
  release.publish(production_server);
  const std::string object = release.object_path("Pelko/big.bin");
  production_server.script({{object, {{"drip_bytes", 4096}, {"drip_interval", 0.02}}}});
  const auto dest = root() / "Pelko/big.bin";
  const auto partial = updater::tmp_path(dest);

  ASSERT_EQ(shown(download(production())), "answer null");
  ASSERT_TRUE(eventually([&] { return updater::partial_len(partial) >= 16 * 1024; }));
  cancel_update(gate);
  wait_until_free(gate);
  const auto answered = Clock::now();

  expect_one_final_last("download:cancelled");
  const auto cancelled = recorder.finals().at(0);
  EXPECT_EQ(cancelled.payload, "null");
  EXPECT_LE(cancelled.at, answered) << "the event goes out before cancel_update answers";
  const std::uint64_t kept = updater::partial_len(partial);
  EXPECT_GE(kept, 16u * 1024);
  EXPECT_LT(kept, size);
  EXPECT_FALSE(std::filesystem::exists(dest));

  production_server.script(json::object());
  production_server.clear_log();
  const std::size_t first_run = recorder.events().size();
  ASSERT_EQ(shown(download(production())), "answer null") << "accepted at once";
  ASSERT_TRUE(recorder.wait_for_finals(2));
  threads.join();

  const auto events = recorder.events();
  EXPECT_EQ(events.back().name, "download:complete");
  ASSERT_GT(events.size(), first_run + 1);
  EXPECT_EQ(events[first_run].name, "download:progress");
  EXPECT_EQ(json::parse(events[first_run].payload)["phase"], "verifying") << events[first_run].payload;
  const auto log = production_server.requests();
  const auto request = std::ranges::find_if(log, [&](const auto& r) { return r.path == object; });
  ASSERT_NE(request, log.end());
  EXPECT_EQ(request->range, "bytes=" + std::to_string(kept) + "-" + std::to_string(size - 1));
  expect_installed(production(), release);
  EXPECT_TRUE(reported().empty());
}

TEST_F(UpdateCommands, SwitchAfterCheckDropsTheCachedManifestOfTheOtherChannel) {
  const Release stable;
  Release preview;
  preview.version = "2.0.0";
  preview.base_version = "2.0.0";
  preview.files = {{"Pelko/a.bin", "experimental bytes"}};
  stable.publish(production_server);
  preview.publish(experimental_server);

  ASSERT_TRUE(check(production()).has_value());
  production_server.clear_log();
  EXPECT_EQ(download_to_end(experimental()).name, "download:complete");

  EXPECT_TRUE(production_server.requests().empty());
  EXPECT_EQ(count_path(experimental_server, manifest_path), 1u);
  expect_installed(experimental(), preview);
  EXPECT_FALSE(std::filesystem::exists(root() / "Pelko/a.bin"));
  EXPECT_FALSE(cache.take().has_value()) << "the download took the pair and dropped it";
}

TEST_F(UpdateCommands, OneCheckServesOneDownload) {
  const Release release;
  release.publish(production_server);
  ASSERT_TRUE(check(production()).has_value());
  production_server.clear_log();

  EXPECT_EQ(download_to_end(production()).name, "download:complete");
  EXPECT_EQ(count_path(production_server, manifest_path), 0u);
  expect_installed(production(), release);
  EXPECT_EQ(download_to_end(production()).name, "download:complete");
  EXPECT_EQ(count_path(production_server, manifest_path), 1u);
}

TEST_F(UpdateCommands, DownloadErrorCarriesTheWholeTextAsAJsonString) {
  struct Case {
    const char* name;
    std::string path;  // scripted with `behaviour`
    json behaviour;
    std::string text;
    bool sent;
  };
  const Release release;
  const std::string object_url = production_server.url(release.object_path("Pelko/a.bin"));
  const Case cases[] = {
      {"object refused", release.object_path("Pelko/a.bin"), {{"status", 403}},
       "HTTP error for " + object_url + ": HTTP status client error (403 Forbidden) for url (" + object_url + ")",
       true},
      {"object never matches its digest", release.object_path("Pelko/a.bin"), {{"body", "ALPHA"}},
       "SHA256 mismatch for Pelko/a.bin: expected " + sha256_hex("alpha") + " got " + sha256_hex("ALPHA"), true},
      {"no build for the platform", std::string(manifest_path), {{"status", 404}}, "PLATFORM_BUILD_UNAVAILABLE",
       false},
  };
  start_reporting();
  release.publish(production_server);
  std::size_t reports_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root());
    production_server.script({{c.path, c.behaviour}});
    const Event final_event = download_to_end(production());
    EXPECT_EQ(final_event.name, "download:error");
    EXPECT_EQ(final_event.payload, json(c.text).dump());
    threads.join();
    EXPECT_EQ(recorder.events().back().name, "download:error");
    const auto reports = reported();
    ASSERT_EQ(reports.size(), reports_before + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_EQ(reports.back(), c.text);
    }
    reports_before = reports.size();
  }
}

// The download's failure reaches the reporter with its network tag as data: a folder name that spells a tag
// makes no network failure of it, though its text read alone would say so.
TEST_F(UpdateCommands, ATagSpelledByTheInstallFolderIsNoNetworkFailure) {
  const Release release;
  release.publish(production_server);
  start_reporting();
  const SelectedInstall install{Channel::production, dir.path() / "[net: timeout]" / "Pelko"};
  const std::filesystem::path dest = install.folder / "Pelko" / "a.bin";
  std::filesystem::create_directories(updater::tmp_path(dest) / "occupied");
  const Event final_event = download_to_end(install);
  EXPECT_EQ(final_event.name, "download:error");
  const std::string text = json::parse(final_event.payload).get<std::string>();
  EXPECT_EQ(text, "create file " + dest.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(classify_error(std::string_view(text)).code, "request-timeout");
  ASSERT_TRUE(reporting::current()->flush(10s));
  const auto got = collector->envelopes();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event()["message"], text);
  EXPECT_EQ(got[0].event()["fingerprint"], json::array({"other"}));
}

TEST_F(UpdateCommands, CancelWithNothingRunningAnswersAtOnceAndSpoilsNoLaterDownload) {
  const Release release;
  release.publish(production_server);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "fresh gate" : "after a finished download");
    const auto asked = Clock::now();
    cancel_update(gate);
    wait_until_free(gate);
    EXPECT_LT(ms_between(asked, Clock::now()), 2000.0);
    std::filesystem::remove_all(root());
    EXPECT_EQ(download_to_end(production()).name, "download:complete");
    threads.join();
  }
  EXPECT_EQ(recorder.finals().size(), 2u);
}

// wait_until_free alone: the download ends on its own while the caller waits.
TEST_F(UpdateCommands, DownloadEndingWhileWaitingPostsItsFinalEventFirst) {
  struct Case {
    const char* name;
    json script;
    std::string final_name;
  };
  const Release release = big_release(16 * 1024);
  const std::string object = release.object_path("Pelko/big.bin");
  const Case cases[] = {
      {"completes", {{object, {{"drip_bytes", 1024}, {"drip_interval", 0.03}}}}, "download:complete"},
      {"fails", {{std::string(manifest_path), {{"stall_head", 0.4}, {"status", 404}}}}, "download:error"},
  };
  release.publish(production_server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root());
    production_server.script(c.script);
    const std::size_t before = recorder.events().size();
    ASSERT_EQ(shown(download(production())), "answer null");
    EXPECT_TRUE(gate.is_running());
    wait_until_free(gate);
    const auto answered = Clock::now();
    const auto events = recorder.events();
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events.back().name, c.final_name);
    EXPECT_LE(events.back().at, answered);
    threads.join();
  }
}

// However the task ends, the gate becomes free: dropped by the run time before it ran, or ended by an
// exception out of the shell's event emission, which is a fault of its worker.
TEST_F(UpdateCommands, GateIsFreedWhenTheTaskIsDroppedOrThrows) {
  const Release release;
  release.publish(production_server);
  const auto answer = download_update(cache, gate, recorder.emit(), [](std::function<void()>) {}, engine, production());
  EXPECT_EQ(shown(answer), "answer null");
  EXPECT_FALSE(gate.is_running()) << "a task dropped unrun frees the gate";

  std::vector<std::function<void()>> parked;
  ASSERT_TRUE(download_update(cache, gate, recorder.emit(), [&](std::function<void()> t) { parked.push_back(t); },
                              engine, production())
                  .has_value());
  EXPECT_TRUE(gate.is_running());
  parked.clear();
  EXPECT_FALSE(gate.is_running()) << "a task dropped at the run time's shutdown frees the gate";
  EXPECT_TRUE(recorder.events().empty());

  struct Case {
    const char* name;
    bool (*throws_on)(std::string_view event);
    std::size_t finals;  // attempted
  };
  const Case cases[] = {
      {"every event", [](std::string_view) { return true; }, 0},
      {"the final event", [](std::string_view name) { return is_final(name); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root());
    Recorder attempted;
    auto emit = [record = attempted.emit(), throws = c.throws_on](std::string_view name, std::string p) {
      record(name, std::move(p));
      if (throws(name)) throw std::runtime_error("no page");
    };
    std::vector<std::string> faults;
    const auto previous = runtime::set_fault_hook([&faults](std::string_view d) { faults.emplace_back(d); });
    ASSERT_TRUE(download_update(cache, gate, emit, threads.spawn(), engine, production()).has_value());
    wait_until_free(gate);
    threads.join();
    runtime::set_fault_hook(previous);
    EXPECT_EQ(attempted.finals().size(), c.finals);
    EXPECT_EQ(faults, std::vector<std::string>{"the background download panicked: no page"}) << "recorded as a fault";
    EXPECT_EQ(download_to_end(production()).name, "download:complete") << "the gate takes the next download";
    threads.join();
  }
}

// From cancel_update to the end of wait_until_free, while an object is arriving, while it is stalled, and
// while the run pauses before a retry. The figures are printed for the record; only a functional bound is
// asserted.
TEST_F(UpdateCommands, CancellationLatency) {
  constexpr std::size_t size = 4 * 1024 * 1024;
  constexpr int runs = 6;
  const Release release = big_release(size);
  const std::string object = release.object_path("Pelko/big.bin");
  const auto partial = updater::tmp_path(root() / "Pelko/big.bin");
  release.publish(production_server);
  const auto object_requested = [&] { return count_path(production_server, object) > 0; };
  const auto bytes_arrived = [&] { return updater::partial_len(partial) >= 8192; };

  struct Scenario {
    const char* name;
    json script;
    std::function<bool()> ready;
    std::chrono::milliseconds retry_pause;
    std::chrono::milliseconds manifest_pause;
  };
  const Scenario scenarios[] = {
      {"downloading", {{object, {{"drip_bytes", 1024}, {"drip_interval", 0.005}}}}, bytes_arrived, 20ms, 20ms},
      {"stalled", {{object, {{"stall_after", 8192}, {"stall_seconds", 60}}}}, bytes_arrived, 20ms, 20ms},
      {"pausing before a retry", {{object, {{"status", 503}}}}, object_requested, 60s, 20ms},
      {"pausing before a manifest retry", {{std::string(manifest_path), {{"status", 503}}}},
       [&] { return count_path(production_server, manifest_path) > 0; }, 20ms, 60s},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    engine.download_retry_pause = s.retry_pause;
    engine.manifest_base_pause = s.manifest_pause;
    std::vector<double> figures;
    for (int run = 0; run < runs; ++run) {
      std::filesystem::remove_all(root());
      production_server.script(s.script);
      production_server.clear_log();
      const std::size_t before = recorder.finals().size();
      ASSERT_TRUE(download(production()).has_value());
      ASSERT_TRUE(eventually(s.ready));
      std::this_thread::sleep_for(50ms);  // well inside the phase
      const auto asked = Clock::now();
      cancel_update(gate);
      wait_until_free(gate);
      figures.push_back(ms_between(asked, Clock::now()));
      threads.join();
      const auto finals = recorder.finals();
      ASSERT_EQ(finals.size(), before + 1);
      EXPECT_EQ(finals.back().name, "download:cancelled");
    }
    std::ranges::sort(figures);
    std::printf("cancel latency, %s: typical %.0f ms, worst %.0f ms over %d runs\n", s.name,
                figures[figures.size() / 2], figures.back(), runs);
    EXPECT_LT(figures.back(), 2000.0);
  }
}

}  // namespace
}  // namespace pelko::core
