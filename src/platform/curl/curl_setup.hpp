// libcurl's process-wide set-up and owners of its handles, shared by the HTTP client and the error-reporting
// poster, which each use libcurl directly.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace pelko::curl {

// curl_global_init, done once for the process, before the first handle is made; every call returns what
// that one returned (CURLE_OK when it worked).
CURLcode global_init();

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace pelko::curl
