#include "platform/curl/curl_setup.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pelko::curl {
namespace {

// Both users of libcurl call the set-up, on whatever threads they start on: it runs once, and every call
// answers what that one returned.
TEST(CurlSetup, OnceForTheProcessWhateverTheThreads) {
  std::vector<CURLcode> results(8, CURLE_FAILED_INIT);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&result] { result = global_init(); });
  for (auto& t : threads) t.join();
  for (const CURLcode r : results) EXPECT_EQ(r, CURLE_OK);
  EXPECT_EQ(global_init(), CURLE_OK);

  const EasyPtr easy(curl_easy_init());
  const MultiPtr multi(curl_multi_init());
  SlistPtr list(curl_slist_append(nullptr, "Name: value"));
  EXPECT_TRUE(easy && multi && list);
}

}  // namespace
}  // namespace pelko::curl
