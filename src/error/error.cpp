#include "error/error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace pelko {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* description = strerror_r(code, buf, sizeof buf);
  return std::string(description) + " (os error " + std::to_string(code) + ")";
}

IoKind io_kind_of(int code) {
  switch (code) {
    case ECONNRESET:
      return IoKind::connection_reset;
    case ETIMEDOUT:
      return IoKind::timed_out;
    default:
      return IoKind::other;
  }
}

std::string_view net_tag_text(NetTag tag) {
  switch (tag) {
    case NetTag::timeout:
      return "[net: timeout]";
    case NetTag::connection_reset:
      return "[net: connection-reset]";
    case NetTag::tls_decrypt:
      return "[net: tls-decrypt]";
    case NetTag::connect:
      return "[net: connect]";
  }
  return "";
}

std::optional<NetTag> net_tag_in_words(std::string_view text) {
  constexpr std::array tags{NetTag::timeout, NetTag::connection_reset, NetTag::tls_decrypt, NetTag::connect};
  for (const NetTag tag : tags) {
    if (text.find(net_tag_text(tag)) != std::string_view::npos) return tag;
  }
  return std::nullopt;
}

Error Error::msg(std::string text) { return Error(ErrorFrame{ErrorFrame::Type::message, std::move(text), {}, {}}); }

Error Error::os(int code) {
  return Error(ErrorFrame{ErrorFrame::Type::os, os_error_text(code), OsError{code, io_kind_of(code)}, {}});
}

Error Error::last_os() { return os(errno); }

Error Error::cancelled() {
  return Error(ErrorFrame{ErrorFrame::Type::cancelled, std::string(cancelled_text), {}, {}});
}

Error Error::context(std::string text) && {
  frames_.insert(frames_.begin(), ErrorFrame{ErrorFrame::Type::message, std::move(text), {}, {}});
  return std::move(*this);
}

Error Error::context(std::string text) const& { return Error(*this).context(std::move(text)); }

Error Error::tagged(NetTag tag) && {
  frames_.insert(frames_.begin(), ErrorFrame{ErrorFrame::Type::net, {}, {}, tag});
  return std::move(*this);
}

Error Error::caused_by(Error inner) && {
  frames_.insert(frames_.end(), std::make_move_iterator(inner.frames_.begin()),
                 std::make_move_iterator(inner.frames_.end()));
  return std::move(*this);
}

std::string Error::full_text() const {
  std::string out;
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    if (i > 0) out += ": ";
    const ErrorFrame& frame = frames_[i];
    out += frame.net ? net_tag_text(*frame.net) : std::string_view(frame.text);
  }
  return out;
}

bool Error::is_cancelled() const {
  return std::ranges::any_of(frames_, [](const ErrorFrame& f) { return f.type == ErrorFrame::Type::cancelled; });
}

std::optional<NetTag> Error::net_tag() const {
  const auto tagged = std::ranges::find_if(frames_, [](const ErrorFrame& f) { return f.net.has_value(); });
  if (tagged == frames_.end()) return std::nullopt;
  return tagged->net;
}

}  // namespace pelko
