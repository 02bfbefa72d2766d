#include "platform/reporting/dsn.hpp"

#include <gtest/gtest.h>

namespace pelko::reporting {
namespace {

struct DsnCase {
  const char* text;
  bool loopback_seam;
  const char* key;  // nullptr: refused
  const char* url;
};

TEST(Dsn, ParsesTheServiceAddressAndRefusesPlainHttpOutsideTheTestSeam) {
  const DsnCase cases[] = {
      {"https://abc@o1.ingest.example.io/42", false, "abc", "https://o1.ingest.example.io/api/42/envelope/"},
      {"https://abc@host:8443/sub/path/7", false, "abc", "https://host:8443/sub/path/api/7/envelope/"},
      {"https://abc:secret@host/7", false, "abc", "https://host/api/7/envelope/"},
      {"https://abc@127.0.0.1:9/7", true, "abc", "https://127.0.0.1:9/api/7/envelope/"},
      {"http://k@127.0.0.1:4000/3", true, "k", "http://127.0.0.1:4000/api/3/envelope/"},
      {"http://k@127.0.0.1/3", true, "k", "http://127.0.0.1/api/3/envelope/"},
      // Plain HTTP only through the seam, and only to the loopback address.
      {"http://k@127.0.0.1:4000/3", false, nullptr, nullptr},
      {"http://k@localhost:4000/3", true, nullptr, nullptr},
      {"http://k@127.0.0.1.evil.example/3", true, nullptr, nullptr},
      {"http://k@127.0.0.1:40x0/3", true, nullptr, nullptr},
      {"http://k@10.0.0.1/3", true, nullptr, nullptr},
      {"ftp://k@host/3", true, nullptr, nullptr},
      {"", false, nullptr, nullptr},
      {"https://host/3", false, nullptr, nullptr},      // no key
      {"https://@host/3", false, nullptr, nullptr},     // empty key
      {"https://k@host", false, nullptr, nullptr},      // no project
      {"https://k@host/", false, nullptr, nullptr},     // empty project
      {"https://k@/3", false, nullptr, nullptr},        // no host
      {"https://k@host/3?x=1", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto dsn = parse_dsn(c.text, c.loopback_seam);
    if (c.key == nullptr) {
      EXPECT_FALSE(dsn.has_value());
      continue;
    }
    ASSERT_TRUE(dsn.has_value()) << dsn.error().full_text();
    EXPECT_EQ(dsn->public_key, c.key);
    EXPECT_EQ(dsn->envelope_url, c.url);
    EXPECT_EQ(dsn->https, std::string_view(c.text).starts_with("https"));
  }
}

}  // namespace
}  // namespace pelko::reporting
