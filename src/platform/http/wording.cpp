#include "platform/http/wording.hpp"

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <utility>

namespace pelko::http::detail {
namespace {

using Kind = RequestFailure::Kind;

struct Cause {
  Kind kind;
  Error error;
};

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The library's own part of the error buffer: libcurl appends the peer's host and port to a TLS failure.
std::string_view library_detail(const Outcome& o) {
  const std::string_view detail = o.curl_detail;
  return detail.substr(0, detail.find(" in connection to "));
}

bool is_reset(const Outcome& o) {
  switch (o.code) {
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
      // Under TLS the errno libcurl keeps may belong to an older call; its text names the reset.
      return o.os_errno == ECONNRESET || has(library_detail(o), "Connection reset by peer") ||
             has(library_detail(o), "errno 104");
    default:
      return false;
  }
}

// libcurl's fixed description of the code, the same whatever the server did.
Error code_text(const Outcome& o) { return Error::msg(curl_easy_strerror(o.code)); }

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
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
      // The chain was good and libcurl's own host-name check refused it.
      return "NotValidForName";
    default:
      return X509_verify_cert_error_string(o.verify_result);
  }
}

Error os_or_code(const Outcome& o) { return o.os_errno != 0 ? Error::os(static_cast<int>(o.os_errno)) : code_text(o); }

// A TLS peer that closes without its closing alert reads as an error, not as an end of data.
Error early_close(const Outcome& o) {
  return Error::msg(o.in_body ? "end of file before message length reached"
                              : "connection closed before message completed");
}

Cause cause_of(const Outcome& o) {
  if (o.idle_timeout || o.code == CURLE_OPERATION_TIMEDOUT) return {Kind::timeout, Error::msg("operation timed out")};
  if (is_reset(o)) {
    if (o.code == CURLE_SSL_CONNECT_ERROR) {
      return {Kind::connect, Error::msg("tls handshake failed").caused_by(Error::os(ECONNRESET))};
    }
    return {Kind::other, Error::os(ECONNRESET)};
  }
  switch (o.code) {
    case CURLE_COULDNT_CONNECT:
      return {Kind::connect, Error::msg("tcp connect error").caused_by(os_or_code(o))};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      // libcurl keeps no resolver code, so the lookup is worded by its own code.
      return {Kind::connect, Error::msg("dns error").caused_by(
                                        Error::msg("failed to lookup address information").caused_by(code_text(o)))};
    case CURLE_SSL_CONNECT_ERROR:
      return {Kind::connect, Error::msg("tls handshake failed").caused_by(code_text(o))};
    case CURLE_PEER_FAILED_VERIFICATION:
      return {Kind::connect, Error::msg("tls handshake failed")
                                        .caused_by(Error::msg("invalid peer certificate: " + certificate_problem(o)))};
    case CURLE_PARTIAL_FILE:
      return {Kind::other, Error::msg("end of file before message length reached")};
    case CURLE_GOT_NOTHING:
      return {Kind::other, Error::msg("connection closed before message completed")};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (has(library_detail(o), "unexpected eof")) return {Kind::other, early_close(o)};
      return {Kind::other, os_or_code(o)};
    default:
      return {Kind::other, code_text(o)};
  }
}

}  // namespace

RequestFailure word_failure(const Outcome& outcome) {
  if (outcome.cancelled) return {Kind::other, Error::cancelled()};
  Error head = outcome.in_body ? Error::msg("error reading response body")
                               : Error::msg("error sending request for url (" + outcome.url + ")");
  Cause cause = cause_of(outcome);
  return {cause.kind, std::move(head).caused_by(std::move(cause.error))};
}

}  // namespace pelko::http::detail
