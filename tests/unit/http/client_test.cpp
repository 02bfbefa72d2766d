// The client against the real content server on 127.0.0.1.
#include "platform/http/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/content_server.hpp"
#include "support/unresolvable_host.hpp"

namespace pelko::http {
namespace {

using namespace std::chrono_literals;
using pelko::testing::ContentServer;
using pelko::testing::unresolvable_host;
using nlohmann::json;

constexpr std::string_view path = "/client/linux/base/1.0.0/data.bin";

std::string sample_body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

ClientOptions loopback(std::chrono::milliseconds read_timeout = 5s) {
  return ClientOptions{.connect_timeout = 5s, .read_timeout = read_timeout, .ca_file = {}, .allow_insecure_http = true};
}

struct Drained {
  std::string body;
  std::optional<RequestFailure> failure;
  int chunks = 0;
};

Drained drain(Response& response) {
  Drained out;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) {
      out.failure = std::move(chunk.error());
      return out;
    }
    if (!*chunk) return out;
    ++out.chunks;
    out.body += **chunk;
  }
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server.put(path, body); }

  Client client(std::chrono::milliseconds read_timeout = 5s) const { return *Client::build(loopback(read_timeout)); }

  ContentServer server;
  const std::string body = sample_body(3'000'000);  // larger than one batch of the client
};

TEST_F(ClientTest, ServesTheWholeBodyWithItsLength) {
  auto response = client().get(server.url(path));
  ASSERT_TRUE(response) << response.error().error.full_text();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->content_length(), body.size());
  EXPECT_FALSE(response->status_error());
  const auto got = drain(*response);
  EXPECT_FALSE(got.failure);
  EXPECT_EQ(got.body, body);
  EXPECT_GT(got.chunks, 1) << "a body larger than a batch arrives as a stream of pieces";
}

TEST_F(ClientTest, SendsTheRangeHeader) {
  auto response = client().get(server.url(path), {.range = "bytes=1000-", .cancel = {}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 206);
  EXPECT_EQ(response->content_length(), body.size() - 1000);
  EXPECT_EQ(drain(*response).body, body.substr(1000));
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].range, "bytes=1000-");
}

TEST_F(ClientTest, BodiesWithoutAnnouncedLength) {
  for (const char* mode : {"chunked", "close"}) {
    server.script({{std::string(path), {{"no_length", mode}}}});
    auto response = client().get(server.url(path));
    ASSERT_TRUE(response) << mode;
    EXPECT_EQ(response->content_length(), std::nullopt) << mode;
    const auto got = drain(*response);
    EXPECT_FALSE(got.failure) << mode;
    EXPECT_EQ(got.body, body) << mode;
  }
}

TEST_F(ClientTest, StatusFailuresUseOurPhraseAndTheRequestUrl) {
  struct Case {
    int status;
    std::string_view prefix;
  };
  for (const auto& c : {Case{404, "HTTP status client error (404 Not Found) for url ("},
                        Case{403, "HTTP status client error (403 Forbidden) for url ("},
                        Case{503, "HTTP status server error (503 Service Unavailable) for url ("},
                        Case{599, "HTTP status server error (599 <unknown status code>) for url ("}}) {
    server.script({{std::string(path), {{"status", c.status}}}});
    auto response = client().get(server.url(path));
    ASSERT_TRUE(response) << c.status;
    EXPECT_EQ(response->status(), c.status);
    ASSERT_TRUE(response->status_error());
    EXPECT_EQ(response->status_error()->full_text(), std::string(c.prefix) + server.url(path) + ")");
  }
}

TEST_F(ClientTest, FollowsRedirectsUpToTen) {
  server.script({{"/hop", {{"redirect", server.url(path)}}}, {"/loop", {{"redirect", server.url("/loop")}}}});
  auto followed = client().get(server.url("/hop"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status(), 200);
  EXPECT_EQ(drain(*followed).body, body);

  server.clear_log();
  auto looped = client().get(server.url("/loop"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, RequestFailure::Kind::other);
  EXPECT_TRUE(looped.error().error.full_text().starts_with("error sending request for url (" + server.url("/loop") + ")"));
  EXPECT_EQ(server.requests().size(), 11u) << "the first request and ten redirects";
}

// Where a redirect leads is the server's choice: the failure names the URL asked for and none of the target's
// words, while the lookup failure keeps the words the retry rule and the page look for.
TEST_F(ClientTest, ARedirectToAnUnresolvableHostIsWordedWithoutIt) {
  struct Case {
    std::string target;
    bool exact;  // false: how the lookup fails depends on the name server of the machine
  };
  const Case cases[] = {
      {"http://LAUNCHER_NOT_INSTALLED.invalid/client/linux/manifest.json", false},
      {"https://PLATFORM_BUILD_UNAVAILABLE.invalid:8443/launcher", false},
      {"http://" + unresolvable_host("LAUNCHER_NOT_INSTALLED") + "/x", true},
      {"http://" + unresolvable_host("PLATFORM_BUILD_UNAVAILABLE") + ":8443/x", true},
  };
  const std::string head = "error sending request for url (" + server.url("/hop") + "): ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    server.script({{"/hop", {{"redirect", c.target}}}});
    auto response = client().get(server.url("/hop"));
    ASSERT_FALSE(response);
    const std::string text = response.error().error.full_text();
    EXPECT_TRUE(text.starts_with(head)) << text;
    for (const auto word : {"LAUNCHER_NOT_INSTALLED", "PLATFORM_BUILD_UNAVAILABLE", ".invalid", "8443"}) {
      EXPECT_EQ(text.find(word), std::string::npos) << text;
    }
    EXPECT_NE(response.error().kind, RequestFailure::Kind::other);
    if (c.exact) {
      EXPECT_EQ(text, head + "dns error: failed to lookup address information: Couldn't resolve host name");
      EXPECT_EQ(response.error().kind, RequestFailure::Kind::connect);
    }
  }
}

TEST_F(ClientTest, PlainHttpNeedsTheInsecureSetting) {
  auto strict = Client::build(ClientOptions{.connect_timeout = 5s, .read_timeout = 5s, .ca_file = {},
                                            .allow_insecure_http = false});
  ASSERT_TRUE(strict);
  auto response = strict->get(server.url(path));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().error.full_text().starts_with("error sending request for url (" + server.url(path) + ")"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, CutBodyEndsBeforeTheAnnouncedLength) {
  server.script({{std::string(path), {{"cut_after", 1000}}}});
  auto response = client().get(server.url(path));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->content_length(), body.size());
  const auto got = drain(*response);
  EXPECT_EQ(got.body, body.substr(0, 1000)) << "what arrived is handed out before the failure";
  ASSERT_TRUE(got.failure);
  EXPECT_EQ(got.failure->kind, RequestFailure::Kind::other);
  EXPECT_EQ(got.failure->error.full_text(), "error reading response body: end of file before message length reached");
}

TEST_F(ClientTest, ResetDuringTheBodyCarriesErrno104) {
  server.script({{std::string(path), {{"reset_after", 1000}}}});
  auto response = client().get(server.url(path));
  ASSERT_TRUE(response);
  const auto got = drain(*response);
  ASSERT_TRUE(got.failure);
  EXPECT_EQ(got.failure->error.full_text(), "error reading response body: Connection reset by peer (os error 104)");
  EXPECT_EQ(got.failure->error.root_cause().os->code, 104);
}

TEST_F(ClientTest, ResetBeforeTheHeadIsASendFailure) {
  server.script({{std::string(path), {{"reset_after", -1}}}});
  auto response = client().get(server.url(path));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().error.full_text(),
            "error sending request for url (" + server.url(path) + "): Connection reset by peer (os error 104)");
}

TEST_F(ClientTest, RefusedConnectionIsAConnectFailureWithErrno111) {
  const std::string url = "http://127.0.0.1:1" + std::string(path);
  auto response = client().get(url);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, RequestFailure::Kind::connect);
  EXPECT_EQ(response.error().error.full_text(),
            "error sending request for url (" + url + "): tcp connect error: Connection refused (os error 111)");
}

TEST_F(ClientTest, IdleTimerEndsAStalledBody) {
  server.script({{std::string(path), {{"stall_after", 1000}, {"stall_seconds", 5}}}});
  auto response = client(300ms).get(server.url(path));
  ASSERT_TRUE(response);
  const auto got = drain(*response);
  EXPECT_EQ(got.body, body.substr(0, 1000));
  ASSERT_TRUE(got.failure);
  EXPECT_EQ(got.failure->kind, RequestFailure::Kind::timeout);
  EXPECT_EQ(got.failure->error.full_text(), "error reading response body: operation timed out");
}

TEST_F(ClientTest, IdleTimerCoversTheWaitForTheHead) {
  server.script({{std::string(path), {{"stall_head", 5}}}});
  auto response = client(300ms).get(server.url(path));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, RequestFailure::Kind::timeout);
  EXPECT_EQ(response.error().error.full_text(), "error sending request for url (" + server.url(path) + "): operation timed out");
}

TEST_F(ClientTest, EveryPieceOfDataRestartsTheIdleTimer) {
  // Eight pieces 200 ms apart take longer than the 600 ms read time-out, but no single wait does.
  server.script({{std::string(path), {{"body", std::string(80, 'x')}, {"drip_bytes", 10}, {"drip_interval", 0.2}}}});
  auto response = client(600ms).get(server.url(path));
  ASSERT_TRUE(response);
  const auto got = drain(*response);
  EXPECT_FALSE(got.failure) << got.failure->error.full_text();
  EXPECT_EQ(got.body, std::string(80, 'x'));
}

// Fewer than 1024 bytes in some second end a request that asks for that floor as a time-out, long before a
// trickle would have ended; a body well above the floor is untouched, and without a floor only the read
// time-out (10 s here) counts.
TEST_F(ClientTest, AMinimumPaceEndsATrickle) {
  const MinimumProgress floor{.bytes = 1024, .window = 1s};
  const std::string body_timeout = "error reading response body: operation timed out";
  struct Case {
    const char* name;
    json behaviour;
    std::optional<MinimumProgress> floor;
    std::optional<std::string> failure;  // std::nullopt: the whole body arrives
  };
  const Case cases[] = {
      {"a trickle after the head", {{"body", std::string(200, 't')}, {"drip_bytes", 1}, {"drip_interval", 0.05}},
       floor, body_timeout},
      {"a burst, then a trickle",
       {{"body", std::string(3000, 'b')}, {"stall_after", 2000}, {"stall_seconds", 0}, {"drip_bytes", 1},
        {"drip_interval", 0.05}},
       floor, body_timeout},
      {"a head that keeps the client waiting", {{"stall_head", 4}}, floor,
       "error sending request for url (" + server.url(path) + "): operation timed out"},
      {"steady at five times the floor", {{"body", std::string(15000, 's')}, {"drip_bytes", 512}, {"drip_interval", 0.1}},
       floor, std::nullopt},
      {"a trickle without a floor", {{"body", std::string(30, 't')}, {"drip_bytes", 1}, {"drip_interval", 0.05}},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script({{std::string(path), c.behaviour}});
    const auto start = std::chrono::steady_clock::now();
    auto response = client(10s).get(server.url(path), {.min_progress = c.floor});
    std::optional<RequestFailure> failure;
    Drained got;
    if (response) {
      got = drain(*response);
      failure = got.failure;
    } else {
      failure = response.error();
    }
    if (!c.failure) {
      EXPECT_FALSE(failure) << failure->error.full_text();
      EXPECT_EQ(got.body, c.behaviour.value("body", body));
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, RequestFailure::Kind::timeout);
    EXPECT_EQ(failure->error.full_text(), *c.failure);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the floor, not the read time-out, ended it";
  }
}

TEST_F(ClientTest, SequentialRequestsReuseTheConnection) {
  const Client c = client();
  for (int i = 0; i < 3; ++i) {
    auto response = c.get(server.url(path));
    ASSERT_TRUE(response);
    drain(*response);
  }
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].port, log[1].port);
  EXPECT_EQ(log[1].port, log[2].port);
}

TEST_F(ClientTest, AbandonedResponseLeavesTheClientUsable) {
  const Client c = client();
  {
    auto response = c.get(server.url(path));
    ASSERT_TRUE(response);
    ASSERT_TRUE(response->next_chunk());
  }
  auto again = c.get(server.url(path));
  ASSERT_TRUE(again);
  EXPECT_EQ(drain(*again).body, body);
}

TEST_F(ClientTest, ABuildWithAMissingCaFileFails) {
  auto built = Client::build(ClientOptions{.connect_timeout = 5s, .read_timeout = 5s,
                                           .ca_file = "/nonexistent/ca.pem", .allow_insecure_http = true});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().full_text(), "builder error: CA file /nonexistent/ca.pem: No such file or directory (os error 2)");
}

// Cancellation from another thread ends a wait long before the server would have answered.
class CancelTest : public ClientTest {
 protected:
  std::jthread cancel_later(const runtime::CancellationToken& token) {
    return std::jthread([token] {
      std::this_thread::sleep_for(100ms);
      token.cancel();
    });
  }
};

TEST_F(CancelTest, DuringTheWaitForTheHead) {
  server.script({{std::string(path), {{"stall_head", 30}}}});
  const runtime::CancellationToken token;
  const auto start = std::chrono::steady_clock::now();
  auto canceller = cancel_later(token);
  auto response = client(60s).get(server.url(path), {.range = {}, .cancel = token});
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().error.is_cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(CancelTest, DuringTheBody) {
  server.script({{std::string(path), {{"stall_after", 1000}, {"stall_seconds", 30}}}});
  const runtime::CancellationToken token;
  auto response = client(60s).get(server.url(path), {.range = {}, .cancel = token});
  ASSERT_TRUE(response);
  const auto start = std::chrono::steady_clock::now();
  auto canceller = cancel_later(token);
  const auto got = drain(*response);
  ASSERT_TRUE(got.failure);
  EXPECT_TRUE(got.failure->error.is_cancelled());
  EXPECT_EQ(got.failure->error.full_text(), "download cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(CancelTest, AFiredTokenSendsNothing) {
  const runtime::CancellationToken token;
  token.cancel();
  auto response = client().get(server.url(path), {.range = {}, .cancel = token});
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().error.is_cancelled());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace pelko::http
