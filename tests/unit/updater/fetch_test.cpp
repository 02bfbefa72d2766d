// The manifest fetch against the real content server on 127.0.0.1.
#include "updater/fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "support/content_server.hpp"
#include "support/unresolvable_host.hpp"
#include "updater/net.hpp"

namespace pelko::updater {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pelko::testing::ContentServer;
using pelko::testing::unresolvable_host;

constexpr std::string_view manifest_path = "/client/linux/manifest.json";
constexpr std::string_view parse_context = "Failed to parse manifest.json: ";

std::string file_entry(std::size_t i) {
  return R"({"path":"Pelko/f)" + std::to_string(i) + R"(.bin","sha256":")" + std::string(64, 'a') +
         R"(","size_bytes":)" + std::to_string(i) + "}";
}

// A valid manifest with `files` base objects, padded with trailing white space to `size` bytes when given.
std::string manifest_json(std::size_t files = 2, std::size_t size = 0) {
  std::string out = R"({"version":"1.0.1","base_version":"1.0.0","base":{"files":[)";
  for (std::size_t i = 0; i < files; ++i) out += (i ? "," : "") + file_entry(i);
  out += R"(]},"patch":{"from_base":"1.0.0","files":[]}})";
  if (out.size() < size) out.append(size - out.size(), ' ');
  return out;
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override { server.put(manifest_path, manifest_json()); }

  EngineConfig config(std::chrono::milliseconds base_pause = 50ms, std::chrono::milliseconds read_timeout = 5s) const {
    EngineConfig c;
    c.production_origin = server.origin();
    c.experimental_origin = "http://127.0.0.1:1";
    c.manifest_base_pause = base_pause;
    c.manifest_connect_timeout = 5s;
    c.manifest_read_timeout = read_timeout;
    c.allow_insecure_http = true;
    return c;
  }

  std::string url() const { return server.url(manifest_path); }
  void script(const json& behaviour) const { server.script({{std::string(manifest_path), behaviour}}); }
  std::size_t requests() const { return server.requests().size(); }

  ContentServer server;
};

void expect_failure(const Result<manifest::Manifest>& r, std::string_view text) {
  ASSERT_FALSE(r) << "expected: " << text;
  EXPECT_EQ(r.error().full_text(), text);
}

TEST_F(FetchTest, ReturnsTheValidatedManifest) {
  const auto m = fetch_manifest(false, config());
  ASSERT_TRUE(m) << m.error().full_text();
  EXPECT_EQ(m->version, "1.0.1");
  EXPECT_EQ(m->base.files.size(), 2u);
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, manifest_path);
  EXPECT_EQ(log[0].range, std::nullopt) << "the request carries no header of ours";
}

TEST_F(FetchTest, TheFlagChoosesTheOrigin) {
  ContentServer experimental;
  experimental.put(manifest_path, manifest_json(1));
  EngineConfig c = config();
  c.experimental_origin = experimental.origin();
  const auto m = fetch_manifest(true, c);
  ASSERT_TRUE(m) << m.error().full_text();
  EXPECT_EQ(m->base.files.size(), 1u);
  EXPECT_EQ(experimental.requests().size(), 1u);
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(manifest_url("https://cdn.example"), "https://cdn.example/client/linux/manifest.json");
}

TEST_F(FetchTest, StatusOutcomes) {
  struct Case {
    const char* name;
    json sequence;
    std::optional<std::string> error;  // nullopt: the manifest comes back
    std::size_t requests;
  };
  const Case cases[] = {
      {"404 once", {404}, "PLATFORM_BUILD_UNAVAILABLE", 1},
      {"403 once", {403}, "HTTP status client error (403 Forbidden) for url (" + url() + ")", 1},
      {"410 once", {410}, "HTTP status client error (410 Gone) for url (" + url() + ")", 1},
      {"503, 503, 200", {503, 503, 200}, std::nullopt, 3},
      {"503 three times", {503, 503, 503}, "manifest fetch: upstream server error 503 Service Unavailable", 3},
      {"503 then 404", {503, 404}, "PLATFORM_BUILD_UNAVAILABLE", 2},
      {"599", {599}, "manifest fetch: upstream server error 599 <unknown status code>", 3},
      {"last error is the third one's", {500, 502, 504}, "manifest fetch: upstream server error 504 Gateway Timeout", 3},
      {"509", {509}, "manifest fetch: upstream server error 509 <unknown status code>", 3},
  };
  for (const auto& c : cases) {
    json sequence = json::array();
    for (const auto& status : c.sequence) sequence.push_back({{"status", status}});
    script({{"sequence", sequence}});
    server.clear_log();
    const auto m = fetch_manifest(false, config());
    if (c.error) {
      expect_failure(m, *c.error);
    } else {
      EXPECT_TRUE(m) << c.name << ": " << m.error().full_text();
    }
    const auto log = server.requests();
    EXPECT_EQ(log.size(), c.requests) << c.name;
    for (std::size_t i = 1; i < log.size(); ++i) {
      EXPECT_GE(log[i].time - log[i - 1].time, 0.050 * static_cast<double>(i)) << c.name << ": pause before attempt "
                                                                              << i + 1;
    }
  }
}

// The real pauses: 1 second before the second attempt, 2 seconds before the third.
TEST_F(FetchTest, RealPausesAreOneAndTwoSeconds) {
  script({{"sequence", {{{"status", 503}}, {{"status", 503}}, json::object()}}});
  EngineConfig c = config();
  c.manifest_base_pause = EngineConfig{}.manifest_base_pause;
  ASSERT_EQ(c.manifest_base_pause, 1s);
  const auto m = fetch_manifest(false, c);
  ASSERT_TRUE(m) << m.error().full_text();
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  const double first = log[1].time - log[0].time;
  const double second = log[2].time - log[1].time;
  EXPECT_GE(first, 1.0);
  EXPECT_LT(first, 1.9) << "the first pause is one base pause";
  EXPECT_GE(second, 2.0);
}

TEST(EngineConfig, DefaultsMatchTheProductionSettings) {
  const EngineConfig defaults;
  EXPECT_EQ(defaults.manifest_connect_timeout, 10s);
  EXPECT_EQ(defaults.manifest_read_timeout, 15s);
  EXPECT_EQ(defaults.manifest_min_progress.bytes, 1024u);
  EXPECT_EQ(defaults.manifest_min_progress.window, 30s);
  EXPECT_EQ(defaults.production_origin, build_config::production_origin);
  EXPECT_EQ(defaults.experimental_origin, build_config::experimental_origin);
}

TEST_F(FetchTest, BodyLimit) {
  const std::string at_limit = manifest_json(2, manifest_body_limit);
  const std::string over_limit = manifest_json(2, manifest_body_limit + 1);
  const std::string limit_text = std::string(parse_context) + "manifest body exceeds 16777216 byte limit";
  struct Case {
    const char* name;
    const std::string& body;
    json behaviour;
    bool accepted;
  };
  const Case cases[] = {
      // Nothing of the body is sent: reading any of it would fail differently.
      {"announced 16777217", over_limit, {{"cut_after", 0}}, false},
      {"announced 16777216", at_limit, json::object(), true},
      {"no length, crosses the limit", over_limit, {{"no_length", "chunked"}}, false},
      {"no length, exactly the limit", at_limit, {{"no_length", "chunked"}}, true},
      {"closed-delimited, crosses the limit", over_limit, {{"no_length", "close"}}, false},
  };
  for (const auto& c : cases) {
    server.put(manifest_path, c.body);
    script(c.behaviour);
    server.clear_log();
    const auto m = fetch_manifest(false, config());
    if (c.accepted) {
      EXPECT_TRUE(m) << c.name << ": " << m.error().full_text();
    } else {
      expect_failure(m, limit_text);
    }
    EXPECT_EQ(requests(), 1u) << c.name << ": limit failures are not retried";
  }
}

TEST_F(FetchTest, EmptyBodyIsAReaderErrorAndNotRetried) {
  server.put(manifest_path, "");
  const auto m = fetch_manifest(false, config());
  ASSERT_FALSE(m);
  const std::string text = m.error().full_text();
  EXPECT_TRUE(text.starts_with(parse_context)) << text;
  EXPECT_GT(text.size(), parse_context.size());
  EXPECT_EQ(requests(), 1u);
}

TEST_F(FetchTest, ReadingAndValidationFailuresAreNotRetried) {
  struct Case {
    const char* name;
    std::string body;
    std::string_view cause;
  };
  const Case cases[] = {
      {"too many files", manifest_json(100001), "manifest contains too many files; maximum is 100000"},
      {"short digest",
       R"({"version":"1.0.1","base_version":"1.0.0","base":{"files":[{"path":"a","sha256":"ab","size_bytes":1}]},"patch":{"from_base":"none","files":[]}})",
       "invalid SHA256 digest; expected exactly 64 hexadecimal characters"},
  };
  for (const auto& c : cases) {
    server.put(manifest_path, c.body);
    server.clear_log();
    const auto m = fetch_manifest(false, config());
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().full_text().substr(0, parse_context.size()), parse_context) << c.name;
    EXPECT_NE(m.error().full_text().find(c.cause), std::string::npos) << c.name << ": " << m.error().full_text();
    EXPECT_EQ(requests(), 1u) << c.name;
  }
}

// A reader error says what and where but never quotes the body, so a body that breaks the JSON syntax
// around a retry needle is not retried, and the needle does not reach the page or the classifier.
TEST_F(FetchTest, SyntaxErrorsAreNotRetriedWhateverTheBodySays) {
  struct Case {
    const char* name;
    std::string body;
    std::string_view needle;
  };
  const Case cases[] = {
      {"control character after the needle", "{\"version\":\"server error\x01\"}", "server error"},
      {"string never closed", R"({"version":"connection closed)", "connection closed"},
      {"bad escape", R"({"version":"end of file before message length reached\q"})",
       "end of file before message length reached"},
      {"invalid UTF-8", "{\"version\":\"[net: timeout]\xff\"}", "[net: timeout]"},
      {"line feed inside a string", "{\n\"version\":\n\"SHA256 mismatch\n\"}", "SHA256 mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.put(manifest_path, c.body);
    server.clear_log();
    const auto m = fetch_manifest(false, config());
    ASSERT_FALSE(m);
    const std::string text = m.error().full_text();
    EXPECT_TRUE(text.starts_with(parse_context)) << text;
    EXPECT_EQ(text.find(c.needle), std::string::npos) << text;
    EXPECT_FALSE(is_retriable_msg(text)) << text;
    EXPECT_EQ(requests(), 1u);
  }
}

TEST_F(FetchTest, NetworkFailures) {
  server.put(manifest_path, manifest_json(2, 100'000));
  struct Case {
    const char* name;
    json behaviour;
    std::string error;
  };
  const Case cases[] = {
      {"stall in the body",
       {{"stall_after", 1000}, {"stall_seconds", 3}},
       std::string(parse_context) + "[net: timeout]: error reading response body: operation timed out"},
      {"stall before the head",
       {{"stall_head", 3}},
       "manifest fetch: [net: timeout]: error sending request for url (" + url() + "): operation timed out"},
      {"reset in the body",
       {{"reset_after", 1000}},
       std::string(parse_context) +
           "[net: connection-reset]: error reading response body: Connection reset by peer (os error 104)"},
      {"reset before the head",
       {{"reset_after", -1}},
       "manifest fetch: [net: connection-reset]: error sending request for url (" + url() +
           "): Connection reset by peer (os error 104)"},
      {"cut body",
       {{"cut_after", 1000}},
       std::string(parse_context) + "error reading response body: end of file before message length reached"},
      // Neither the host a redirect names nor the code it spells reaches the text: the page matches the codes.
      {"redirect to an unresolvable host named PLATFORM_BUILD_UNAVAILABLE",
       {{"redirect", "http://" + unresolvable_host("PLATFORM_BUILD_UNAVAILABLE") + std::string(manifest_path)}},
       "manifest fetch: [net: connect]: error sending request for url (" + url() +
           "): dns error: failed to lookup address information: Couldn't resolve host name"},
      {"redirect to an unresolvable host named LAUNCHER_NOT_INSTALLED",
       {{"redirect", "http://" + unresolvable_host("LAUNCHER_NOT_INSTALLED") + "/"}},
       "manifest fetch: [net: connect]: error sending request for url (" + url() +
           "): dns error: failed to lookup address information: Couldn't resolve host name"},
  };
  for (const auto& c : cases) {
    script(c.behaviour);
    server.clear_log();
    const auto m = fetch_manifest(false, config(50ms, 300ms));
    expect_failure(m, c.error);
    EXPECT_EQ(requests(), 3u) << c.name << ": retried";
  }
}

// A server that trickles stays under the read time-out for ever; less than the floor in a window fails the
// attempt as a time-out, which is retried. A window of 1 second stands in for the 30 of the real floor.
TEST_F(FetchTest, ATrickleFailsAsATimeOutAndASteadyBodyArrives) {
  struct Case {
    const char* name;
    std::string body;
    json behaviour;
    std::optional<std::string> error;  // std::nullopt: the manifest comes back
    std::size_t requests;
  };
  const Case cases[] = {
      {"one byte every 50 ms", manifest_json(), {{"drip_bytes", 1}, {"drip_interval", 0.05}},
       std::string(parse_context) + "[net: timeout]: error reading response body: operation timed out", 3},
      {"512 bytes every 100 ms", manifest_json(2, 15000), {{"drip_bytes", 512}, {"drip_interval", 0.1}}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.put(manifest_path, c.body);
    script(c.behaviour);
    server.clear_log();
    EngineConfig cfg = config();
    cfg.manifest_min_progress = {.bytes = 1024, .window = 1s};
    const auto start = std::chrono::steady_clock::now();
    const auto m = fetch_manifest(false, cfg);
    if (c.error) {
      expect_failure(m, *c.error);
      // Three windows and the pauses; a trickle of this manifest would last 12 s an attempt.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    } else {
      EXPECT_TRUE(m) << m.error().full_text();
    }
    EXPECT_EQ(requests(), c.requests);
  }
}

TEST_F(FetchTest, RefusedConnectionIsTaggedConnect) {
  EngineConfig c = config();
  c.production_origin = "http://127.0.0.1:1";
  expect_failure(fetch_manifest(false, c),
                 "manifest fetch: [net: connect]: error sending request for url "
                 "(http://127.0.0.1:1/client/linux/manifest.json): tcp connect error: Connection refused (os error 111)");
}

TEST_F(FetchTest, ClientBuildFailureMakesNoAttempt) {
  EngineConfig c = config();
  c.ca_file = (server.root() / "missing-ca.pem").string();
  const auto m = fetch_manifest(false, c);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().full_text().starts_with("builder error: CA file ")) << m.error().full_text();
  EXPECT_EQ(requests(), 0u);
}

TEST_F(FetchTest, RetryingTakesItsAttemptsAndPause) {
  script({{"status", 503}});
  const auto client = http::Client::build(
      {.connect_timeout = 5s, .read_timeout = 5s, .ca_file = {}, .allow_insecure_http = true});
  ASSERT_TRUE(client);
  expect_failure(fetch_manifest_retrying(*client, url(), 2, 10ms),
                 "manifest fetch: upstream server error 503 Service Unavailable");
  EXPECT_EQ(requests(), 2u);
}

TEST_F(FetchTest, ReadManifestBodyReturnsEveryByte) {
  const std::string body = manifest_json(2, 1'000'000);
  server.put(manifest_path, body);
  for (const char* mode : {"", "chunked"}) {
    script(std::string(mode).empty() ? json::object() : json{{"no_length", mode}});
    const auto client = http::Client::build(
        {.connect_timeout = 5s, .read_timeout = 5s, .ca_file = {}, .allow_insecure_http = true});
    auto response = client->get(url());
    ASSERT_TRUE(response);
    const auto bytes = read_manifest_body(*response);
    ASSERT_TRUE(bytes) << bytes.error().full_text();
    EXPECT_EQ(*bytes, body) << mode;
  }
}

}  // namespace
}  // namespace pelko::updater
