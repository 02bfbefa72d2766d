#include "error/error.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(Error, FullTextJoinsOutermostFirst) {
  const Error e = Error::msg("connection refused")
                      .context("error sending request for url (https://h/x)")
                      .context("[net: connect]")
                      .context("manifest fetch");
  EXPECT_EQ(e.full_text(),
            "manifest fetch: [net: connect]: error sending request for url (https://h/x): connection refused");
  EXPECT_EQ(e.root_cause().text, "connection refused");
  EXPECT_EQ(e.frames().size(), 4u);
}

TEST(Error, CausesMayHaveCauses) {
  const Error e = Error::msg("client error").caused_by(Error::msg("connection error").caused_by(Error::os(ECONNRESET)));
  EXPECT_EQ(e.full_text(), "client error: connection error: Connection reset by peer (os error 104)");
  ASSERT_TRUE(e.root_cause().os.has_value());
  EXPECT_EQ(e.root_cause().os->code, ECONNRESET);
  EXPECT_EQ(e.root_cause().os->kind, IoKind::connection_reset);
}

TEST(Error, OsErrorReadsAsDescriptionAndNumber) {
  EXPECT_EQ(Error::os(ENOSPC).full_text(), "No space left on device (os error 28)");
  EXPECT_EQ(Error::os(ECONNREFUSED).full_text(), "Connection refused (os error 111)");
  EXPECT_EQ(io_kind_of(ETIMEDOUT), IoKind::timed_out);
  EXPECT_EQ(io_kind_of(ENOENT), IoKind::other);
  errno = EACCES;
  EXPECT_EQ(Error::last_os().full_text(), "Permission denied (os error 13)");
}

TEST(Error, CancelledIsRecognisedByTypeNotText) {
  const Error cancelled = Error::cancelled().context("download Pelko/x.pak");
  EXPECT_TRUE(cancelled.is_cancelled());
  EXPECT_EQ(cancelled.full_text(), "download Pelko/x.pak: download cancelled");
  EXPECT_FALSE(Error::msg("download cancelled").is_cancelled());
}

TEST(Error, WithContextTouchesOnlyFailures) {
  EXPECT_EQ(with_context(Result<int>(7), "ctx").value(), 7);
  const Result<int> failed = with_context(Result<int>(fail_msg("inner")), "outer");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().full_text(), "outer: inner");
}

TEST(Error, ANetworkTagReadsAsAContextWhereItWasPut) {
  struct Case {
    NetTag tag;
    const char* text;
  };
  const Case cases[] = {{NetTag::timeout, "[net: timeout]"},
                        {NetTag::connection_reset, "[net: connection-reset]"},
                        {NetTag::tls_decrypt, "[net: tls-decrypt]"},
                        {NetTag::connect, "[net: connect]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(net_tag_text(c.tag), c.text);
    const Error e = Error::msg("client error")
                        .caused_by(Error::os(ECONNRESET))
                        .tagged(c.tag)
                        .context("GET https://h/x")
                        .context("download");
    EXPECT_EQ(e.full_text(), "download: GET https://h/x: " + std::string(c.text) +
                                 ": client error: Connection reset by peer (os error 104)");
    EXPECT_EQ(e.net_tag(), c.tag);
    EXPECT_EQ(e.frames().size(), 5u);
    EXPECT_EQ(e.root_cause().os->code, ECONNRESET);
  }
}

// Only a tag put on the error is one; the same words written by anyone else are just words.
TEST(Error, WordsOfATagAreNoTag) {
  const Error spelled = Error::msg("Is a directory (os error 21)").context("create file /home/[net: timeout]/a");
  EXPECT_EQ(spelled.net_tag(), std::nullopt);
  EXPECT_EQ(Error::msg("x").context("[net: connect]").net_tag(), std::nullopt);
  EXPECT_EQ(Error::msg("x").tagged(NetTag::connect).frames().front().type, ErrorFrame::Type::net);
  EXPECT_EQ(Error::msg("x").context("[net: connect]").full_text(), Error::msg("x").tagged(NetTag::connect).full_text());
  // A chain joined from two tagged errors answers with the outermost tag.
  const Error joined = Error::msg("a").tagged(NetTag::connect).caused_by(Error::msg("b").tagged(NetTag::timeout));
  EXPECT_EQ(joined.full_text(), "[net: connect]: a: [net: timeout]: b");
  EXPECT_EQ(joined.net_tag(), NetTag::connect);
}

// For texts that carry their tag only in words: the first tag in the order timeout, connection-reset,
// tls-decrypt, connect, wherever in the text its words stand.
TEST(Error, TagInWords) {
  struct Case {
    std::string_view text;
    std::optional<NetTag> tag;
  };
  const Case cases[] = {
      {"manifest fetch: [net: timeout]: x", NetTag::timeout},
      {"[net: connect]: a [net: connection-reset]", NetTag::connection_reset},
      {"[net: connect]: [net: tls-decrypt]", NetTag::tls_decrypt},
      {"[net: tls-decrypt] [net: timeout]", NetTag::timeout},
      {"x [net: connect]", NetTag::connect},
      {"[NET: TIMEOUT]", std::nullopt},
      {"[net: tls]", std::nullopt},
      {"net: timeout", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(net_tag_in_words(c.text), c.tag) << c.text;
}

}  // namespace
}  // namespace pelko
