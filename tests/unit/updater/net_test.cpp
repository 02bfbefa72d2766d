#include "updater/net.hpp"

#include <gtest/gtest.h>

namespace pelko::updater {
namespace {

using http::Failure;
using http::FailureKind;

constexpr std::string_view client_text = "error sending request for url (https://cdn.example/m.json)";

// A failure record as the client would make one: its text over the given causes.
Failure failure(FailureKind kind, std::initializer_list<Error> causes) {
  Error e = Error::msg(std::string(client_text));
  for (const Error& cause : causes) e = std::move(e).caused_by(cause);
  return Failure{kind, std::move(e)};
}

TEST(NetErr, TagTable) {
  struct Case {
    const char* name;
    Failure failure;
    std::string_view tag;  // empty: untagged
  };
  const Case cases[] = {
      {"client time-out wins over a reset cause", failure(FailureKind::timeout, {Error::os(104)}), "[net: timeout]"},
      {"client time-out without causes", failure(FailureKind::timeout, {Error::msg("operation timed out")}),
       "[net: timeout]"},
      {"connect failure caused by 104 is a reset", failure(FailureKind::connect, {Error::os(104)}),
       "[net: connection-reset]"},
      {"refused connection", failure(FailureKind::connect, {Error::msg("tcp connect error"), Error::os(111)}),
       "[net: connect]"},
      {"connect failure without an I/O cause", failure(FailureKind::connect, {}), "[net: connect]"},
      {"errno 110", failure(FailureKind::other, {Error::os(110)}), "[net: timeout]"},
      {"Windows reset number", failure(FailureKind::other, {Error::os(10054)}), "[net: connection-reset]"},
      {"Windows time-out number", failure(FailureKind::other, {Error::os(10060)}), "[net: timeout]"},
      {"Windows decryption failure", failure(FailureKind::other, {Error::os(-2146893008)}), "[net: tls-decrypt]"},
      {"Windows time-out number beats connect", failure(FailureKind::connect, {Error::os(10060)}), "[net: timeout]"},
      {"walk passes unrelated I/O errors", failure(FailureKind::other, {Error::os(32), Error::os(104)}),
       "[net: connection-reset]"},
      {"first tagging cause decides", failure(FailureKind::other, {Error::os(10054), Error::os(110)}),
       "[net: connection-reset]"},
      {"unrelated number and kind", failure(FailureKind::other, {Error::os(32)}), ""},
      {"no I/O cause", failure(FailureKind::other, {Error::msg("connection closed before message completed")}), ""},
  };
  for (const auto& c : cases) {
    const std::string inner = c.failure.error.full_text();
    const Error tagged = net_err(c.failure);
    const std::string expected = c.tag.empty() ? inner : std::string(c.tag) + ": " + inner;
    EXPECT_EQ(tagged.full_text(), expected) << c.name;
    EXPECT_EQ(tagged.frames().size(), c.failure.error.frames().size() + (c.tag.empty() ? 0 : 1)) << c.name;
  }
}

TEST(NetErr, KeepsEveryCauseBehindTheTag) {
  const Error e = net_err(failure(FailureKind::connect, {Error::msg("tcp connect error"), Error::os(111)}));
  EXPECT_EQ(e.full_text(),
            "[net: connect]: error sending request for url (https://cdn.example/m.json): tcp connect error: Connection "
            "refused (os error 111)");
  EXPECT_EQ(e.root_cause().os->code, 111);
}

TEST(IsRetriableMsg, NeedleTable) {
  struct Case {
    std::string_view text;
    bool retriable;
  };
  const Case cases[] = {
      {"manifest fetch: [net: timeout]: x", true},
      {"[net: connection-reset]", true},
      {"[net: tls-decrypt]", true},
      {"manifest fetch: [net: connect]: error sending request", true},
      {"error reading response body: end of file before message length reached", true},
      {"connection closed before message completed", true},
      {"download stream for /x: connection closed before range completed", true},
      {"SHA256 mismatch for Pelko/a.bin", true},
      {"manifest fetch: upstream server error 503 Service Unavailable", true},
      {"HTTP status server error (503 Service Unavailable) for url (u)", true},
      {"HTTP status client error (404 Not Found) for url (u)", false},
      {"PLATFORM_BUILD_UNAVAILABLE", false},
      {"Failed to parse manifest.json: manifest body exceeds 16777216 byte limit", false},
      {"[NET: TIMEOUT]", false},
      {"[Net: Connect]", false},
      {"END OF FILE BEFORE MESSAGE LENGTH REACHED", false},
      {"Connection Closed", false},
      {"sha256 mismatch", false},
      {"SERVER ERROR", false},
      {"[net: tls]", false},
      {"Connection reset by peer (os error 104)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retriable_msg(c.text), c.retriable) << '"' << c.text << '"';
}

}  // namespace
}  // namespace pelko::updater
