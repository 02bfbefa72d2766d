// Turns a libcurl outcome into our failure: one place that decides the texts the engine's needles match.
// The words come from the libcurl code, the system error and the certificate check alone. libcurl's error
// buffer names hosts, schemes and ports that a redirect chose, so it only helps to recognise what the code
// does not say, and the requested URL is the only address a text carries.
#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/http/client.hpp"

namespace pelko::http::detail {

struct Outcome {
  CURLcode code = CURLE_OK;
  bool idle_timeout = false;  // one of our own timers fired: the read time-out or the minimum progress
  bool cancelled = false;
  long os_errno = 0;          // CURLINFO_OS_ERRNO; stale under TLS
  std::string curl_detail;    // libcurl's error buffer: read, never quoted
  long verify_result = 0;     // CURLINFO_SSL_VERIFYRESULT
  bool in_body = false;       // the response head had arrived
  std::string url;
};

RequestFailure word_failure(const Outcome& outcome);

}  // namespace pelko::http::detail
