#include "updater/net.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace pelko::updater {
namespace {

// Windows numbers for a reset connection, a timed-out connection and a failed decryption
// (0x80090330 as a signed 32-bit value); peers and proxies can hand them over on any platform.
constexpr int win_connection_reset = 10054;
constexpr int win_timed_out = 10060;
constexpr int win_decrypt_failed = -2146893008;

// The rest of the rule, tested on the text after the tags: an HTTP client's words for a body that ended early,
// which ours gives libcurl's outcomes too, and our own digest-mismatch and 5xx texts, which carry no kind.
constexpr std::array<std::string_view, 4> retriable_needles{
    "end of file before message length reached",
    "connection closed",
    "SHA256 mismatch",
    "server error",
};

std::optional<NetTag> tag_of_os_error(const OsError& os) {
  switch (os.code) {
    case 104:
    case win_connection_reset:
      return NetTag::connection_reset;
    case 110:
    case win_timed_out:
      return NetTag::timeout;
    case win_decrypt_failed:
      return NetTag::tls_decrypt;
    default:
      break;
  }
  switch (os.kind) {
    case IoKind::connection_reset:
      return NetTag::connection_reset;
    case IoKind::timed_out:
      return NetTag::timeout;
    case IoKind::other:
      break;
  }
  return std::nullopt;
}

std::optional<NetTag> tag_of(const http::RequestFailure& failure) {
  if (failure.is_timeout()) return NetTag::timeout;
  for (const ErrorFrame& frame : failure.error.frames()) {
    if (frame.type != ErrorFrame::Type::os || !frame.os) continue;
    if (auto tag = tag_of_os_error(*frame.os)) return tag;
  }
  if (failure.is_connect()) return NetTag::connect;
  return std::nullopt;
}

bool holds_retriable_needle(std::string_view text) {
  return std::ranges::any_of(retriable_needles,
                             [text](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

}  // namespace

Error net_err(http::RequestFailure failure) {
  const auto tag = tag_of(failure);
  if (!tag) return std::move(failure.error);
  return std::move(failure.error).tagged(*tag);
}

bool is_retriable(const Error& error) { return error.net_tag() || holds_retriable_needle(error.full_text()); }

bool is_retriable_msg(std::string_view text) { return net_tag_in_words(text) || holds_retriable_needle(text); }

}  // namespace pelko::updater
