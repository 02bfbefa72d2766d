#include "platform/reporting/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/report_collector.hpp"

namespace pelko::reporting {
namespace {

using namespace std::chrono_literals;
using test::ReportCollector;

TEST(ReportingClient, PostsTheStandardEnvelope) {
  ReportCollector collector;
  Client client(test::reporting_options(collector));
  ASSERT_TRUE(client.running());
  client.capture_message("disk exploded", Level::error, {"some-code"});
  ASSERT_TRUE(client.flush(10s));

  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), 1u);
  const auto& e = got[0];
  EXPECT_EQ(e.path, "/api/42/envelope/");
  EXPECT_EQ(e.header("Content-Type"), "application/x-sentry-envelope");
  EXPECT_TRUE(e.header("X-Sentry-Auth").starts_with("Sentry sentry_version=7, sentry_key=publickey,"))
      << e.header("X-Sentry-Auth");
  EXPECT_EQ(e.body.back(), '\n');

  const auto event = e.event();
  const auto id = event["event_id"].get<std::string>();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(e.envelope_header()["event_id"], id);
  EXPECT_EQ(e.item_header()["type"], "event");
  EXPECT_EQ(e.item_header()["length"], e.event_bytes().size());

  EXPECT_EQ(event["message"], "disk exploded");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["fingerprint"], nlohmann::json::array({"some-code"}));
  EXPECT_EQ(event["release"], "pelko-launcher@1.1.2");
  EXPECT_EQ(event["environment"], "Production");
  EXPECT_TRUE(event["timestamp"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
  EXPECT_FALSE(event["contexts"]["os"]["version"].get<std::string>().empty());
  EXPECT_FALSE(event["contexts"]["device"]["arch"].get<std::string>().empty());
  // Nothing set in the scope: no user, no tags.
  EXPECT_FALSE(event.contains("user"));
  EXPECT_FALSE(event.contains("tags"));
}

TEST(ReportingClient, ScopeAppliesToLaterReportsAndTheFingerprintToItsOwnOnly) {
  ReportCollector collector;
  Client client(test::reporting_options(collector));
  client.set_user_id("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
  client.set_tag("experimental", "false");
  client.capture_message("first", Level::error, {"code-one"});
  client.set_tag("experimental", "true");
  client.capture_message("second", Level::error);
  ASSERT_TRUE(client.flush(10s));

  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), 2u);
  const auto first = got[0].event();
  const auto second = got[1].event();
  EXPECT_EQ(first["user"], (nlohmann::json{{"id", "1b4e28ba-2fa1-41d2-883f-0016d3cca427"}}));
  EXPECT_EQ(first["tags"], (nlohmann::json{{"experimental", "false"}}));
  EXPECT_EQ(second["tags"], (nlohmann::json{{"experimental", "true"}}));
  EXPECT_EQ(second["user"]["id"], "1b4e28ba-2fa1-41d2-883f-0016d3cca427");
  EXPECT_EQ(first["fingerprint"], nlohmann::json::array({"code-one"}));
  EXPECT_FALSE(second.contains("fingerprint"));
}

TEST(ReportingClient, ConcurrentReportsKeepTheirOwnFingerprints) {
  ReportCollector collector;
  Client client(test::reporting_options(collector));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&client, i] {
      client.capture_message("text-" + std::to_string(i), Level::error, {"code-" + std::to_string(i)});
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(client.flush(10s));
  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), 8u);
  for (const auto& e : got) {
    const auto event = e.event();
    const auto n = event["message"].get<std::string>().substr(5);
    EXPECT_EQ(event["fingerprint"], nlohmann::json::array({"code-" + n}));
  }
}

TEST(ReportingClient, InvalidUtf8NeverBreaksAReport) {
  ReportCollector collector;
  Client client(test::reporting_options(collector));
  client.set_tag("k\xC3", "v\xFF");
  client.capture_message("bad \xFF\xFE bytes \xE2\x82", Level::error, {"other"});
  ASSERT_TRUE(client.flush(10s));
  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), 1u);
  const auto event = got[0].event();
  EXPECT_EQ(event["message"], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD");
  EXPECT_EQ(got[0].item_header()["length"], got[0].event_bytes().size());
  EXPECT_EQ(event["tags"].size(), 1u);
}

TEST(ReportingClient, FaultIsSentAsFatalCrash) {
  ReportCollector collector;
  Client client(test::reporting_options(collector));
  client.capture_fault("main webview window must exist");
  ASSERT_TRUE(client.flush(10s));
  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), 1u);
  const auto event = got[0].event();
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["exception"]["values"][0]["value"], "main webview window must exist");
  EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);
}

TEST(ReportingClient, NotRunningMakesEveryCallANoOp) {
  ReportCollector collector;
  struct Case {
    const char* name;
    std::string dsn;
    bool seam;
  };
  const Case cases[] = {
      {"empty address", "", true},
      {"http without the test seam", collector.dsn(), false},
      {"malformed address", "https://nokey/1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = test::reporting_options(collector);
    o.dsn = c.dsn;
    o.allow_loopback_http = c.seam;
    Client client(o);
    EXPECT_FALSE(client.running());
    client.set_user_id("x");
    client.set_tag("experimental", "true");
    client.capture_message("nothing", Level::error, {"other"});
    client.capture_fault("nothing");
    EXPECT_TRUE(client.flush(0ms));
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(collector.envelopes().empty());
}

TEST(ReportingClient, SampleRateZeroSendsNothing) {
  ReportCollector collector;
  Options o = test::reporting_options(collector);
  o.sample_rate = 0.0;
  Client client(o);
  client.capture_message("dropped", Level::error, {"other"});
  ASSERT_TRUE(client.flush(5s));
  EXPECT_TRUE(collector.envelopes().empty());
}

TEST(ReportingClient, SlowServiceIsWaitedForByFlush) {
  ReportCollector collector;
  collector.answer_slowly(0.5);
  Client client(test::reporting_options(collector));
  client.capture_message("slow one", Level::error, {"other"});
  EXPECT_TRUE(client.flush(10s));
  EXPECT_EQ(collector.envelopes().size(), 1u);
}

TEST(ReportingClient, FlushAgainstAServiceThatNeverAnswersReturnsAtItsLimit) {
  ReportCollector collector;
  collector.never_answer();
  Client client(test::reporting_options(collector));
  // Capturing returns although the sender is stuck on the first report.
  client.capture_message("stuck", Level::error, {"other"});
  ASSERT_EQ(collector.wait_for(1).size(), 1u);
  client.capture_message("queued", Level::error, {"other"});

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.flush(2s));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 3500ms);
}

TEST(ReportingClient, QueueIsBoundedAndExcessReportsAreDropped) {
  ReportCollector collector;
  collector.never_answer();
  Options o = test::reporting_options(collector);
  o.queue_capacity = 3;
  o.request_timeout = 1s;
  Client client(o);
  client.capture_message("in flight", Level::error, {"other"});
  ASSERT_EQ(collector.wait_for(1).size(), 1u);
  for (int i = 0; i < 10; ++i) client.capture_message("burst " + std::to_string(i), Level::error, {"other"});
  collector.answer_ok();
  ASSERT_TRUE(client.flush(10s));
  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[1 + i].event()["message"], "burst " + std::to_string(i));
}

TEST(ReportingClient, TooManyRequestsHonoursRetryAfter) {
  struct Case {
    const char* retry_after;
    bool expect_resumed_after_wait;
  };
  // "1": sending resumes after a second; "60" and an unreadable value hold every report back.
  const Case cases[] = {{"1", true}, {"60", false}, {"Wed, 21 Oct 2015 07:28:00 GMT", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after);
    ReportCollector collector;
    collector.answer_429(c.retry_after);
    Client client(test::reporting_options(collector));
    client.capture_message("limited", Level::error, {"other"});
    ASSERT_TRUE(client.flush(10s));
    collector.answer_ok();
    client.capture_message("held back", Level::error, {"other"});
    ASSERT_TRUE(client.flush(10s));
    EXPECT_EQ(collector.envelopes().size(), 1u);

    std::this_thread::sleep_for(1200ms);
    client.capture_message("after the pause", Level::error, {"other"});
    ASSERT_TRUE(client.flush(10s));
    EXPECT_EQ(collector.envelopes().size(), c.expect_resumed_after_wait ? 2u : 1u);
  }
}

TEST(ReportingClient, ProcessWideClientStartsReplacesAndStops) {
  EXPECT_EQ(current(), nullptr);
  ReportCollector collector;
  start(test::reporting_options(collector));
  ASSERT_NE(current(), nullptr);
  EXPECT_TRUE(current()->running());
  current()->capture_message("via process client", Level::error, {"other"});
  EXPECT_TRUE(current()->flush(10s));
  start(Options{});
  ASSERT_NE(current(), nullptr);
  EXPECT_FALSE(current()->running());
  stop();
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(collector.envelopes().size(), 1u);
}

}  // namespace
}  // namespace pelko::reporting
