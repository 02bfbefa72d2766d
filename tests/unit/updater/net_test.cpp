#include "updater/net.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelko::updater {
namespace {

using http::RequestFailure;
using Kind = http::RequestFailure::Kind;

constexpr std::string_view client_text = "error sending request for url (https://cdn.example/m.json)";

// A failure record as the client would make one: its text over the given causes.
RequestFailure failure(Kind kind, std::initializer_list<Error> causes) {
  Error e = Error::msg(std::string(client_text));
  for (const Error& cause : causes) e = std::move(e).caused_by(cause);
  return RequestFailure{kind, std::move(e)};
}

TEST(NetErr, TagTable) {
  struct Case {
    const char* name;
    RequestFailure failure;
    std::string_view tag;  // empty: untagged
  };
  const Case cases[] = {
      {"client time-out wins over a reset cause", failure(Kind::timeout, {Error::os(104)}), "[net: timeout]"},
      {"client time-out without causes", failure(Kind::timeout, {Error::msg("operation timed out")}),
       "[net: timeout]"},
      {"connect failure caused by 104 is a reset", failure(Kind::connect, {Error::os(104)}),
       "[net: connection-reset]"},
      {"refused connection", failure(Kind::connect, {Error::msg("tcp connect error"), Error::os(111)}),
       "[net: connect]"},
      {"connect failure without an I/O cause", failure(Kind::connect, {}), "[net: connect]"},
      {"errno 110", failure(Kind::other, {Error::os(110)}), "[net: timeout]"},
      {"Windows reset number", failure(Kind::other, {Error::os(10054)}), "[net: connection-reset]"},
      {"Windows time-out number", failure(Kind::other, {Error::os(10060)}), "[net: timeout]"},
      {"Windows decryption failure", failure(Kind::other, {Error::os(-2146893008)}), "[net: tls-decrypt]"},
      {"Windows time-out number beats connect", failure(Kind::connect, {Error::os(10060)}), "[net: timeout]"},
      {"walk passes unrelated I/O errors", failure(Kind::other, {Error::os(32), Error::os(104)}),
       "[net: connection-reset]"},
      {"first tagging cause decides", failure(Kind::other, {Error::os(10054), Error::os(110)}),
       "[net: connection-reset]"},
      {"unrelated number and kind", failure(Kind::other, {Error::os(32)}), ""},
      {"no I/O cause", failure(Kind::other, {Error::msg("connection closed before message completed")}), ""},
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
  const Error e = net_err(failure(Kind::connect, {Error::msg("tcp connect error"), Error::os(111)}));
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

TEST(NetErr, TheTagIsDataOnTheError) {
  struct Case {
    const char* name;
    RequestFailure failure;
    std::optional<NetTag> tag;
  };
  const Case cases[] = {
      {"client time-out", failure(Kind::timeout, {Error::os(104)}), NetTag::timeout},
      {"reset cause", failure(Kind::connect, {Error::os(104)}), NetTag::connection_reset},
      {"decryption", failure(Kind::other, {Error::os(-2146893008)}), NetTag::tls_decrypt},
      {"refused", failure(Kind::connect, {Error::os(111)}), NetTag::connect},
      {"untagged", failure(Kind::other, {Error::os(32)}), std::nullopt},
      // The client's own text may spell a tag (an address holds any bytes): that is no tag.
      {"words only",
       RequestFailure{Kind::other, Error::msg("error sending request for url (https://h/[net: timeout])")},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const Error tagged = net_err(c.failure);
    EXPECT_EQ(tagged.net_tag(), c.tag) << c.name;
    EXPECT_EQ(tagged.context("manifest fetch").net_tag(), c.tag) << c.name << ": contexts around keep it";
  }
}

// The engine's retry rule reads the tag from the error and every other needle from the text. The text form
// agrees wherever the tag's words stand for a tag, and only there they differ.
TEST(IsRetriable, TagsAsDataAndTheOtherNeedlesAsText) {
  const auto tagged = [](NetTag tag, std::string text) { return Error::msg(std::move(text)).tagged(tag); };
  struct Case {
    const char* name;
    Error error;
    bool retriable;
    bool by_text;  // is_retriable_msg of the full text
  };
  const Case cases[] = {
      {"each tag", tagged(NetTag::timeout, "x").context("manifest fetch"), true, true},
      {"reset", tagged(NetTag::connection_reset, "x").context("download stream for /a"), true, true},
      {"tls", tagged(NetTag::tls_decrypt, "x"), true, true},
      {"connect", tagged(NetTag::connect, "x").context("GET https://h/a"), true, true},
      {"a tag whatever the text holds",
       tagged(NetTag::connect, "HTTP status client error (404 Not Found) for url ([NET: TIMEOUT])"), true, true},
      {"tag words in a folder name", Error::os(21).context("create file /home/[net: timeout]/Pelko/a.pak"), false,
       true},
      {"tag words in an address",
       Error::msg("HTTP status client error (403 Forbidden) for url (https://h/[net: connect])")
           .context("HTTP error for https://h/[net: connect]"),
       false, true},
      {"tag words in a cause", Error::msg("x").caused_by(Error::msg("[net: connection-reset]")), false, true},
      {"early end of a body", Error::msg("end of file before message length reached").context("download stream for /a"),
       true, true},
      {"closed early", Error::msg("download stream for /a: connection closed before range completed"), true, true},
      {"digest", Error::msg("SHA256 mismatch for Pelko/a.bin: expected 00 got 11"), true, true},
      {"5xx of the manifest", Error::msg("manifest fetch: upstream server error 503 Service Unavailable"), true, true},
      {"5xx of an object", Error::msg("HTTP status server error (502 Bad Gateway) for url (u)"), true, true},
      {"4xx", Error::msg("HTTP status client error (404 Not Found) for url (u)"), false, false},
      {"untagged reset", Error::os(104).context("download stream for /a"), false, false},
      {"empty", Error::msg(""), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_retriable(c.error), c.retriable) << c.name << ": " << c.error.full_text();
    EXPECT_EQ(is_retriable_msg(c.error.full_text()), c.by_text) << c.name << ": " << c.error.full_text();
  }
}

}  // namespace
}  // namespace pelko::updater
