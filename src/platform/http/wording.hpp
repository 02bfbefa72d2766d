// Turns a libcurl outcome into our failure: one place that decides the texts the engine's needles match.
#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/http/client.hpp"

namespace pelko::http::detail {

struct Outcome {
  CURLcode code = CURLE_OK;
  bool idle_timeout = false;  // our own read timer fired
  bool cancelled = false;
  long os_errno = 0;          // CURLINFO_OS_ERRNO; stale under TLS
  std::string curl_text;      // libcurl's error buffer, or its text for the code
  long verify_result = 0;     // CURLINFO_SSL_VERIFYRESULT
  bool in_body = false;       // the response head had arrived
  std::string url;
};

Failure word_failure(const Outcome& outcome);

}  // namespace pelko::http::detail
