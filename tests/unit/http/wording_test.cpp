// How each libcurl outcome reads, without a network: the texts the engine's needles and tags depend on.
#include "platform/http/wording.hpp"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

namespace pelko::http::detail {
namespace {

using Kind = RequestFailure::Kind;

constexpr std::string_view url = "https://cdn.example/m.json";

struct Case {
  const char* name;
  Outcome outcome;
  Kind kind;
  std::string_view text;
};

Outcome make(CURLcode code, long os_errno = 0, std::string detail = "", bool in_body = false, long verify = 0) {
  Outcome o;
  o.code = code;
  o.os_errno = os_errno;
  o.curl_detail = std::move(detail);
  o.in_body = in_body;
  o.verify_result = verify;
  o.url = std::string(url);
  return o;
}

// libcurl's error buffer names what a redirect chose: the words of these rows must never reach a text.
constexpr std::string_view server_words[] = {"LAUNCHER_NOT_INSTALLED", "PLATFORM_BUILD_UNAVAILABLE", ".invalid"};

TEST(Wording, EachLibcurlOutcome) {
  Outcome idle = make(CURLE_OK, 0, "", true);
  idle.idle_timeout = true;
  const Case cases[] = {
      {"curl time-out", make(CURLE_OPERATION_TIMEDOUT, 0, "Connection timed out after 10001 milliseconds"),
       Kind::timeout, "error sending request for url (https://cdn.example/m.json): operation timed out"},
      {"idle timer in body", idle, Kind::timeout, "error reading response body: operation timed out"},
      {"refused", make(CURLE_COULDNT_CONNECT, 111, "Failed to connect"), Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tcp connect error: Connection refused (os error "
       "111)"},
      {"refused without an errno",
       make(CURLE_COULDNT_CONNECT, 0,
            "Failed to connect to LAUNCHER_NOT_INSTALLED.invalid port 443 after 3 ms: Couldn't connect to server"),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tcp connect error: Couldn't connect to server"},
      {"dns", make(CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: LAUNCHER_NOT_INSTALLED.invalid"),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): dns error: failed to lookup address information: "
       "Couldn't resolve host name"},
      {"dns of a proxy", make(CURLE_COULDNT_RESOLVE_PROXY, 0, "Could not resolve proxy: PLATFORM_BUILD_UNAVAILABLE.invalid"),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): dns error: failed to lookup address information: "
       "Couldn't resolve proxy name"},
      {"handshake",
       make(CURLE_SSL_CONNECT_ERROR, 0,
            "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to PLATFORM_BUILD_UNAVAILABLE.invalid:443 "),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: SSL connect error"},
      {"expired", make(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem", false, X509_V_ERR_CERT_HAS_EXPIRED),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "certificate is not within its validity period"},
      {"not yet valid",
       make(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem", false, X509_V_ERR_CERT_NOT_YET_VALID),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "certificate is not within its validity period"},
      {"unknown issuer",
       make(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem", false,
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "UnknownIssuer"},
      {"self-signed", make(CURLE_PEER_FAILED_VERIFICATION, 0, "x", false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "UnknownIssuer"},
      // libcurl leaves the verify result unspecified when its own host-name check refuses a good chain.
      {"name mismatch",
       make(CURLE_PEER_FAILED_VERIFICATION, 0,
            "SSL: no alternative certificate subject name matches target host name 'LAUNCHER_NOT_INSTALLED.invalid'",
            false, X509_V_ERR_UNSPECIFIED),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "NotValidForName"},
      {"other verification", make(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem", false, X509_V_ERR_CERT_REVOKED),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: invalid peer certificate: "
       "certificate revoked"},
      {"cut body", make(CURLE_PARTIAL_FILE, 0, "transfer closed with 5 bytes remaining to read", true),
       Kind::other, "error reading response body: end of file before message length reached"},
      {"nothing", make(CURLE_GOT_NOTHING, 0, "Empty reply from server"), Kind::other,
       "error sending request for url (https://cdn.example/m.json): connection closed before message completed"},
      {"reset by errno", make(CURLE_RECV_ERROR, 104, "Recv failure: Connection reset by peer", true),
       Kind::other, "error reading response body: Connection reset by peer (os error 104)"},
      {"reset under TLS, stale errno", make(CURLE_RECV_ERROR, 11, "OpenSSL SSL_read: Connection reset by peer, errno 104", true),
       Kind::other, "error reading response body: Connection reset by peer (os error 104)"},
      {"reset while sending", make(CURLE_SEND_ERROR, 0, "Send failure: Connection reset by peer"), Kind::other,
       "error sending request for url (https://cdn.example/m.json): Connection reset by peer (os error 104)"},
      {"reset in handshake",
       make(CURLE_SSL_CONNECT_ERROR, 0,
            "OpenSSL SSL_connect: Connection reset by peer in connection to LAUNCHER_NOT_INSTALLED.invalid:443 "),
       Kind::connect,
       "error sending request for url (https://cdn.example/m.json): tls handshake failed: Connection reset by peer (os "
       "error 104)"},
      {"TLS close without alert in body",
       make(CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: error:0A000126:SSL routines::unexpected eof while reading, errno 0", true),
       Kind::other, "error reading response body: end of file before message length reached"},
      {"TLS close without alert before head",
       make(CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: error:0A000126:SSL routines::unexpected eof while reading, errno 0"),
       Kind::other,
       "error sending request for url (https://cdn.example/m.json): connection closed before message completed"},
      {"other receive failure", make(CURLE_RECV_ERROR, 32, "Recv failure", true), Kind::other,
       "error reading response body: Broken pipe (os error 32)"},
      {"receive failure without an errno", make(CURLE_RECV_ERROR, 0, "Recv failure", true), Kind::other,
       "error reading response body: Failure when receiving data from the peer"},
      {"redirect loop", make(CURLE_TOO_MANY_REDIRECTS, 0, "Maximum (10) redirects followed"), Kind::other,
       "error sending request for url (https://cdn.example/m.json): Number of redirects hit maximum amount"},
      {"redirect to a scheme we do not speak",
       make(CURLE_UNSUPPORTED_PROTOCOL, 0, "Protocol \"launcher_not_installed\" not supported or disabled in libcurl"),
       Kind::other, "error sending request for url (https://cdn.example/m.json): Unsupported protocol"},
      {"unreadable redirect target",
       make(CURLE_URL_MALFORMAT, 0, "The redirect target URL could not be parsed: Port number was not a decimal number"),
       Kind::other,
       "error sending request for url (https://cdn.example/m.json): URL using bad/illegal format or missing URL"},
  };
  for (const auto& c : cases) {
    const RequestFailure f = word_failure(c.outcome);
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.error.full_text(), c.text) << c.name;
    for (const auto word : server_words) EXPECT_EQ(f.error.full_text().find(word), std::string::npos) << c.name;
  }
}

TEST(Wording, ResetsCarryTheirErrnoAsAnOsCause) {
  const RequestFailure f =
      word_failure(make(CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: Connection reset by peer, errno 104", true));
  const auto& root = f.error.root_cause();
  ASSERT_EQ(root.type, ErrorFrame::Type::os);
  EXPECT_EQ(root.os->code, 104);
  EXPECT_EQ(root.os->kind, IoKind::connection_reset);
}

TEST(Wording, CancellationIsTheCancelledError) {
  Outcome o = make(CURLE_OK);
  o.cancelled = true;
  const RequestFailure f = word_failure(o);
  EXPECT_TRUE(f.error.is_cancelled());
  EXPECT_EQ(f.error.full_text(), "download cancelled");
}

}  // namespace
}  // namespace pelko::http::detail
