// How each libcurl outcome reads, without a network: the texts the engine's needles and tags depend on.
#include "platform/http/wording.hpp"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

namespace pelko::http::detail {
namespace {

constexpr std::string_view url = "https://cdn.example/m.json";

struct Case {
  const char* name;
  Outcome outcome;
  FailureKind kind;
  std::string_view text;
};

Outcome make(CURLcode code, long os_errno = 0, std::string text = "", bool in_body = false, long verify = 0) {
  Outcome o;
  o.code = code;
  o.os_errno = os_errno;
  o.curl_text = std::move(text);
  o.in_body = in_body;
  o.verify_result = verify;
  o.url = std::string(url);
  return o;
}

TEST(Wording, EachLibcurlOutcome) {
  Outcome idle = make(CURLE_OK, 0, "", true);
  idle.idle_timeout = true;
  const Case cases[] = {
      {"curl time-out", make(CURLE_OPERATION_TIMEDOUT, 0, "Connection timed out after 10001 milliseconds"),
       FailureKind::timeout, "error sending request for url (https://cdn.example/m.json): operation timed out"},
      {"idle timer in body", idle, FailureKind::timeout, "error reading response body: operation timed out"},
      {"refused", make(CURLE_COULDNT_CONNECT, 111, "Failed to connect"), FailureKind::connect,
       "error sending request for url (https://cdn.example/m.json): tcp connect error: Connection refused (os error "
       "111)"},
      {"dns", make(CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: cdn.example"), FailureKind::connect,
       "error sending request for url (https://cdn.example/m.json): dns error: failed to lookup address information: "
       "Could not resolve host: cdn.example"},
      {"handshake", make(CURLE_SSL_CONNECT_ERROR, 0, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL"), FailureKind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: OpenSSL SSL_connect: "
       "SSL_ERROR_SYSCALL"},
      {"expired", make(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem", false, X509_V_ERR_CERT_HAS_EXPIRED),
       FailureKind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "certificate is not within its validity period"},
      {"not yet valid",
       make(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem", false, X509_V_ERR_CERT_NOT_YET_VALID),
       FailureKind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "certificate is not within its validity period"},
      {"unknown issuer",
       make(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem", false,
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
       FailureKind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "UnknownIssuer"},
      {"self-signed", make(CURLE_PEER_FAILED_VERIFICATION, 0, "x", false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
       FailureKind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "UnknownIssuer"},
      {"other verification", make(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL: no alternative certificate subject name matches target host name 'x'"),
       FailureKind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "SSL: no alternative certificate subject name matches target host name 'x'"},
      {"cut body", make(CURLE_PARTIAL_FILE, 0, "transfer closed with 5 bytes remaining to read", true),
       FailureKind::other, "error reading response body: end of file before message length reached"},
      {"nothing", make(CURLE_GOT_NOTHING, 0, "Empty reply from server"), FailureKind::other,
       "error sending request for url (https://cdn.example/m.json): connection closed before message completed"},
      {"reset by errno", make(CURLE_RECV_ERROR, 104, "Recv failure: Connection reset by peer", true),
       FailureKind::other, "error reading response body: Connection reset by peer (os error 104)"},
      {"reset under TLS, stale errno", make(CURLE_RECV_ERROR, 11, "OpenSSL SSL_read: Connection reset by peer, errno 104", true),
       FailureKind::other, "error reading response body: Connection reset by peer (os error 104)"},
      {"reset while sending", make(CURLE_SEND_ERROR, 0, "Send failure: Connection reset by peer"), FailureKind::other,
       "error sending request for url (https://cdn.example/m.json): Connection reset by peer (os error 104)"},
      {"reset in handshake", make(CURLE_SSL_CONNECT_ERROR, 0, "OpenSSL SSL_connect: Connection reset by peer in connection to x"),
       FailureKind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: Connection reset by peer (os "
       "error 104)"},
      {"TLS close without alert in body",
       make(CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: error:0A000126:SSL routines::unexpected eof while reading, errno 0", true),
       FailureKind::other, "error reading response body: end of file before message length reached"},
      {"TLS close without alert before head",
       make(CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: error:0A000126:SSL routines::unexpected eof while reading, errno 0"),
       FailureKind::other,
       "error sending request for url (https://cdn.example/m.json): connection closed before message completed"},
      {"other receive failure", make(CURLE_RECV_ERROR, 32, "Recv failure", true), FailureKind::other,
       "error reading response body: Broken pipe (os error 32)"},
      {"redirect loop", make(CURLE_TOO_MANY_REDIRECTS, 0, "Maximum (10) redirects followed"), FailureKind::other,
       "error sending request for url (https://cdn.example/m.json): Maximum (10) redirects followed"},
  };
  for (const auto& c : cases) {
    const Failure f = word_failure(c.outcome);
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.error.full_text(), c.text) << c.name;
  }
}

TEST(Wording, ResetsCarryTheirErrnoAsAnOsCause) {
  const Failure f = word_failure(make(CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: Connection reset by peer, errno 104", true));
  const auto& root = f.error.root_cause();
  ASSERT_EQ(root.type, ErrorFrame::Type::os);
  EXPECT_EQ(root.os->code, 104);
  EXPECT_EQ(root.os->kind, IoKind::connection_reset);
}

TEST(Wording, CancellationIsTheCancelledError) {
  Outcome o = make(CURLE_OK);
  o.cancelled = true;
  const Failure f = word_failure(o);
  EXPECT_TRUE(f.error.is_cancelled());
  EXPECT_EQ(f.error.full_text(), "download cancelled");
}

}  // namespace
}  // namespace pelko::http::detail
