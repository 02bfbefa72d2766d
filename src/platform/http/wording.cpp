#include "platform/http/wording.hpp"

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <utility>

namespace pelko::http::detail {
namespace {

struct Cause {
  FailureKind kind;
  Error error;
};

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool is_reset(const Outcome& o) {
  switch (o.code) {
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
      // Under TLS the errno libcurl keeps may belong to an older call; its text names the reset.
      return o.os_errno == ECONNRESET || has(o.curl_text, "Connection reset by peer") ||
             has(o.curl_text, "errno 104");
    default:
      return false;
  }
}

std::string certificate_problem(const Outcome& o) {
  switch (o.verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return "certificate is not within its validity period";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "UnknownIssuer";
    default:
      return o.curl_text;
  }
}

Error os_or_text(const Outcome& o) { return o.os_errno != 0 ? Error::os(static_cast<int>(o.os_errno)) : Error::msg(o.curl_text); }

// A TLS peer that closes without its closing alert reads as an error, not as an end of data.
Error early_close(const Outcome& o) {
  return Error::msg(o.in_body ? "end of file before message length reached"
                              : "connection closed before message completed");
}

Cause cause_of(const Outcome& o) {
  if (o.idle_timeout || o.code == CURLE_OPERATION_TIMEDOUT) return {FailureKind::timeout, Error::msg("operation timed out")};
  if (is_reset(o)) {
    if (o.code == CURLE_SSL_CONNECT_ERROR) {
      return {FailureKind::connect, Error::msg("tls handshake failed").caused_by(Error::os(ECONNRESET))};
    }
    return {FailureKind::other, Error::os(ECONNRESET)};
  }
  switch (o.code) {
    case CURLE_COULDNT_CONNECT:
      return {FailureKind::connect, Error::msg("tcp connect error").caused_by(os_or_text(o))};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {FailureKind::connect,
              Error::msg("dns error").caused_by(Error::msg("failed to lookup address information: " + o.curl_text))};
    case CURLE_SSL_CONNECT_ERROR:
      return {FailureKind::connect, Error::msg("tls handshake failed").caused_by(Error::msg(o.curl_text))};
    case CURLE_PEER_FAILED_VERIFICATION:
      return {FailureKind::connect, Error::msg("tls handshake failed")
                                        .caused_by(Error::msg("invalid peer certificate: " + certificate_problem(o)))};
    case CURLE_PARTIAL_FILE:
      return {FailureKind::other, Error::msg("end of file before message length reached")};
    case CURLE_GOT_NOTHING:
      return {FailureKind::other, Error::msg("connection closed before message completed")};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (has(o.curl_text, "unexpected eof")) return {FailureKind::other, early_close(o)};
      return {FailureKind::other, os_or_text(o)};
    default:
      return {FailureKind::other, Error::msg(o.curl_text)};
  }
}

}  // namespace

Failure word_failure(const Outcome& outcome) {
  if (outcome.cancelled) return {FailureKind::other, Error::cancelled()};
  Error head = outcome.in_body ? Error::msg("error reading response body")
                               : Error::msg("error sending request for url (" + outcome.url + ")");
  Cause cause = cause_of(outcome);
  return {cause.kind, std::move(head).caused_by(std::move(cause.error))};
}

}  // namespace pelko::http::detail
