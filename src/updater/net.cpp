#include "updater/net.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace pelko::updater {
namespace {

// Windows numbers for a reset connection, a timed-out connection and a failed decryption
// (0x80090330 as a signed 32-bit value); peers and proxies can hand them over on any platform.
constexpr int win_connection_reset = 10054;
constexpr int win_timed_out = 10060;
constexpr int win_decrypt_failed = -2146893008;

constexpr std::array<std::string_view, 8> retriable_needles{
    "[net: timeout]",
    "[net: connection-reset]",
    "[net: tls-decrypt]",
    "[net: connect]",
    "end of file before message length reached",
    "connection closed",
    "SHA256 mismatch",
    "server error",
};

std::optional<std::string_view> tag_of_os_error(const OsError& os) {
  switch (os.code) {
    case 104:
    case win_connection_reset:
      return "connection-reset";
    case 110:
    case win_timed_out:
      return "timeout";
    case win_decrypt_failed:
      return "tls-decrypt";
    default:
      break;
  }
  switch (os.kind) {
    case IoKind::connection_reset:
      return "connection-reset";
    case IoKind::timed_out:
      return "timeout";
    case IoKind::other:
      break;
  }
  return std::nullopt;
}

std::optional<std::string_view> tag_of(const http::Failure& failure) {
  if (failure.is_timeout()) return "timeout";
  for (const ErrorFrame& frame : failure.error.frames()) {
    if (frame.type != ErrorFrame::Type::os || !frame.os) continue;
    if (auto tag = tag_of_os_error(*frame.os)) return tag;
  }
  if (failure.is_connect()) return "connect";
  return std::nullopt;
}

}  // namespace

Error net_err(http::Failure failure) {
  const auto tag = tag_of(failure);
  if (!tag) return std::move(failure.error);
  return std::move(failure.error).context("[net: " + std::string(*tag) + "]");
}

bool is_retriable_msg(std::string_view text) {
  return std::ranges::any_of(retriable_needles,
                             [text](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

}  // namespace pelko::updater
