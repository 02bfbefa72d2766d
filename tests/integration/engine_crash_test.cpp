// The driver killed with SIGKILL at random moments of a slow download, again and again: at every point the
// install holds each file either as the old release had it or as the new one has it, version.json is one
// of the two records and never torn, and the new record never appears before every new file is in place.
// One last run to the end then leaves exactly the new release.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "integration/engine_process.hpp"
#include "support/content_server.hpp"
#include "support/release.hpp"
#include "updater/version_record.hpp"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
using manifest::LocalVersion;
namespace fs = std::filesystem;

const LocalVersion old_record{"1.0.0", "1.0.0"};
const LocalVersion new_record{"1.0.1", "1.0.0"};

// The installed 1.0.0 base, and 1.0.1 patching it: one object replaced, two added.
Release release() {
  return Release{"1.0.1", "1.0.0", "1.0.0",
                 {{"Pelko/Content/Paks/pakchunk0.pak", pattern_bytes(150000, 1)},
                  {"Pelko/Binaries/Linux/PelkoClient-Linux-Shipping", pattern_bytes(70000, 2)},
                  {"Engine/readme.txt", pattern_bytes(3000, 3)}},
                 {{"Pelko/Binaries/Linux/PelkoClient-Linux-Shipping", pattern_bytes(300000, 4)},
                  {"Pelko/Content/Paks/pakchunk1.pak", pattern_bytes(500000, 5)},
                  {"Pelko/Content/Movies/intro.bk2", pattern_bytes(700000, 6)}}};
}

void install_old(const fs::path& install, const Release& r) {
  fs::remove_all(install);
  for (const auto& o : r.base) write_object(install / o.path, o);
  write_file(install / "version.json", updater::serialize_local_version(old_record));
}

// Every state a kill may leave; returns whether the new record is in place.
bool check_consistent(const fs::path& install, const Release& r) {
  const auto record = updater::read_local(install);
  EXPECT_TRUE(record == old_record || record == new_record)
      << "version.json: " << (record ? record->version + " / " + record->base_version : "unreadable or missing");
  const bool is_new = record == new_record;
  for (const auto& o : r.patch) {
    const fs::path dest = install / o.path;
    const std::string digest = file_sha256(dest);
    std::optional<std::string> old_digest;
    for (const auto& b : r.base) {
      if (b.path == o.path) old_digest = b.sha256();
    }
    if (is_new) {
      EXPECT_EQ(digest, o.sha256()) << "new record before " << o.path;
    } else if (fs::exists(dest)) {
      EXPECT_TRUE(digest == o.sha256() || digest == old_digest) << o.path << " is neither old nor new";
    }
  }
  for (const auto& b : r.base) {
    if (!fs::exists(install / b.path)) {
      ADD_FAILURE() << b.path << " went missing";
    }
  }
  return is_new;
}

TEST(EngineCrash, KilledAtRandomMomentsThenRunToTheEnd) {
  const ContentServer server;
  const Release r = release();
  r.publish(server);
  nlohmann::json rules = nlohmann::json::object();
  for (const auto& o : r.patch) rules[r.served_path("patch", o.path)] = {{"drip_bytes", 16384}, {"drip_interval", 0.02}};
  server.script(rules);

  const TempDir tmp;
  const fs::path install = tmp.path() / "install";
  install_old(install, r);
  const char* seed_text = std::getenv("PELKO_CRASH_SEED");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 5u;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 1500);
  const std::vector<std::string> args{"download", "--origin", server.origin(), "--install", install.string()};

  int completed = 0;
  for (int kill = 0; kill < 24; ++kill) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(kill));
    {
      EngineProcess engine(args, tmp.path() / "out");
      std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
      engine.signal(SIGKILL);
      engine.wait();
    }
    if (check_consistent(install, r)) {
      // The run got through before the kill: start over from the old release so the next kill lands mid-way.
      ++completed;
      install_old(install, r);
    }
    if (::testing::Test::HasFailure()) return;
  }
  RecordProperty("completed_before_kill", completed);

  EngineProcess last(args, tmp.path() / "out");
  ASSERT_EQ(last.exit_code(), 0) << last.errors();
  ASSERT_FALSE(last.lines().empty());
  EXPECT_EQ(last.lines().back(), R"({"outcome":"ok"})");
  EXPECT_TRUE(check_consistent(install, r));
  for (const auto& o : r.base) {
    bool patched = false;
    for (const auto& p : r.patch) patched = patched || p.path == o.path;
    if (!patched) {
      EXPECT_EQ(file_sha256(install / o.path), o.sha256()) << o.path;
    }
  }
  EXPECT_EQ(file_sha256(install / "version.json"), sha256_of(updater::serialize_local_version(new_record)));
  for (const auto& entry : fs::recursive_directory_iterator(install)) {
    EXPECT_FALSE(entry.path().string().ends_with(".pelko_dl")) << entry.path();
  }
}

}  // namespace
}  // namespace pelko::testing
