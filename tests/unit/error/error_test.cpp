#include "error/error.hpp"

#include <cerrno>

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

}  // namespace
}  // namespace pelko
