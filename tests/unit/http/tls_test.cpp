// https against the content server with a certificate authority made at test time.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/http/client.hpp"
#include "support/content_server.hpp"
#include "support/test_pki.hpp"

namespace pelko::http {
namespace {

using namespace std::chrono_literals;
using pelko::testing::ContentServer;
using pelko::testing::TestPki;

constexpr std::string_view path = "/client/linux/manifest.json";

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki = std::make_unique<TestPki>(); }
  static void TearDownTestSuite() { pki.reset(); }

  static Client client_trusting(const std::filesystem::path& ca, std::chrono::milliseconds read_timeout = 5s) {
    return *Client::build(ClientOptions{
        .connect_timeout = 5s, .read_timeout = read_timeout, .ca_file = ca.string(), .allow_insecure_http = false});
  }

  static std::string drain(Response& response, std::optional<RequestFailure>& failure) {
    std::string out;
    for (;;) {
      auto chunk = response.next_chunk();
      if (!chunk) {
        failure = chunk.error();
        return out;
      }
      if (!*chunk) return out;
      out += **chunk;
    }
  }

  // Serves 200000 bytes over TLS with one scripted behaviour and reads them until the end or a failure.
  static std::string drain_scripted(const nlohmann::json& behaviour, std::chrono::milliseconds read_timeout,
                                    std::optional<RequestFailure>& failure) {
    ContentServer server(ContentServer::Tls{pki->server_cert(), pki->server_key()});
    server.put(path, std::string(200'000, 'x'));
    server.script({{std::string(path), behaviour}});
    auto response = client_trusting(pki->ca_cert(), read_timeout).get(server.url(path));
    if (!response) {
      failure = response.error();
      ADD_FAILURE() << "no response head: " << response.error().error.full_text();
      return {};
    }
    return drain(*response, failure);
  }

  static inline std::unique_ptr<TestPki> pki;  // made once for the suite
};

TEST_F(TlsTest, HttpsWorksWithTheGivenAuthority) {
  ContentServer server(ContentServer::Tls{pki->server_cert(), pki->server_key()});
  server.put(path, "{\"hello\":1}");
  auto response = client_trusting(pki->ca_cert()).get(server.url(path));
  ASSERT_TRUE(response) << response.error().error.full_text();
  EXPECT_EQ(response->status(), 200);
  std::optional<RequestFailure> failure;
  EXPECT_EQ(drain(*response, failure), "{\"hello\":1}");
  EXPECT_FALSE(failure);
}

TEST_F(TlsTest, UnknownIssuerFailsToConnect) {
  ContentServer server(ContentServer::Tls{pki->server_cert(), pki->server_key()});
  auto response = client_trusting(pki->other_ca_cert()).get(server.url(path));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, RequestFailure::Kind::connect);
  EXPECT_EQ(response.error().error.full_text(), "error sending request for url (" + server.url(path) +
                                                    "): tls handshake failed: invalid peer certificate: UnknownIssuer");
}

TEST_F(TlsTest, ExpiredCertificateIsOutsideItsValidityPeriod) {
  ContentServer server(ContentServer::Tls{pki->expired_cert(), pki->server_key()});
  auto response = client_trusting(pki->ca_cert()).get(server.url(path));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, RequestFailure::Kind::connect);
  EXPECT_EQ(response.error().error.full_text(),
            "error sending request for url (" + server.url(path) +
                "): tls handshake failed: invalid peer certificate: certificate is not within its validity period");
}

TEST_F(TlsTest, RedirectsNeverLeaveHttps) {
  ContentServer plain;
  plain.put(path, "{}");
  ContentServer server(ContentServer::Tls{pki->server_cert(), pki->server_key()});
  server.script({{"/away", {{"redirect", plain.url(path)}}}});
  // Even a client that may speak plain http does not follow an https answer down to it.
  auto client = *Client::build(ClientOptions{
      .connect_timeout = 5s, .read_timeout = 5s, .ca_file = pki->ca_cert().string(), .allow_insecure_http = true});
  auto response = client.get(server.url("/away"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().error.full_text().starts_with("error sending request for url (" + server.url("/away") + ")"));
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(TlsTest, ResetUnderTlsIsRecognised) {
  std::optional<RequestFailure> failure;
  drain_scripted({{"reset_after", 1000}}, 5s, failure);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.full_text(), "error reading response body: Connection reset by peer (os error 104)");
}

TEST_F(TlsTest, CutBodyUnderTls) {
  std::optional<RequestFailure> failure;
  EXPECT_EQ(drain_scripted({{"cut_after", 1000}}, 5s, failure).size(), 1000u);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.full_text(), "error reading response body: end of file before message length reached");
}

TEST_F(TlsTest, IdleTimerUnderTls) {
  std::optional<RequestFailure> failure;
  drain_scripted({{"stall_after", 1000}, {"stall_seconds", 5}}, 300ms, failure);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, RequestFailure::Kind::timeout);
}

}  // namespace
}  // namespace pelko::http
