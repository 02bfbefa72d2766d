// Errors are values: a chain of context texts over an innermost cause, which may have causes of its own.
// Every layer that hands a failure outward wraps it with `context`; whoever turns it into text uses
// `full_text`, outermost first, joined with ": ".
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko {

// How an operating-system I/O error reads to code that classifies network failures.
enum class IoKind { other, connection_reset, timed_out };

struct OsError {
  int code = 0;  // errno, or a foreign platform's number when a peer reports one
  IoKind kind = IoKind::other;
};

// What the engine found a network failure to be. It travels as data in the chain; only `full_text` words it,
// as "[net: timeout]", "[net: connection-reset]", "[net: tls-decrypt]" or "[net: connect]".
enum class NetTag { timeout, connection_reset, tls_decrypt, connect };

// One element of the chain: a context added on the way out, a network tag, or a cause.
struct ErrorFrame {
  enum class Type { message, os, cancelled, net };
  Type type = Type::message;
  std::string text;           // empty for Type::net, whose words come from the tag
  std::optional<OsError> os;  // set for Type::os
  std::optional<NetTag> net;  // set for Type::net
};

class [[nodiscard]] Error {
 public:
  // A plain message cause.
  static Error msg(std::string text);
  // An operating-system error: "<system description> (os error N)".
  static Error os(int code);
  // The same, from the current errno.
  static Error last_os();
  // The error value of a download ended by cancellation, recognised by `is_cancelled`.
  static Error cancelled();

  // Wraps this error in an outer context text.
  [[nodiscard]] Error context(std::string text) &&;
  [[nodiscard]] Error context(std::string text) const&;
  // Wraps this error in a network tag, which reads as a context.
  [[nodiscard]] Error tagged(NetTag tag) &&;
  // Appends `inner` as the cause of this error's innermost element.
  [[nodiscard]] Error caused_by(Error inner) &&;

  // All texts, outermost first, joined with ": ".
  std::string full_text() const;
  // True when a cancellation is anywhere in the chain.
  bool is_cancelled() const;
  // The outermost network tag in the chain. Text that merely spells one, in any frame, is no tag.
  std::optional<NetTag> net_tag() const;
  // Outermost first; the last element is the innermost cause.
  std::span<const ErrorFrame> frames() const { return frames_; }
  const ErrorFrame& root_cause() const { return frames_.back(); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  explicit Error(ErrorFrame frame) { frames_.push_back(std::move(frame)); }
  std::vector<ErrorFrame> frames_;  // never empty
};

inline constexpr std::string_view cancelled_text = "download cancelled";

// "[net: timeout]" and its kin: the only place a tag becomes words.
std::string_view net_tag_text(NetTag tag);
// For a text whose tag exists only in its words: the first of timeout, connection-reset, tls-decrypt and
// connect whose words the text holds.
std::optional<NetTag> net_tag_in_words(std::string_view text);

// "<description> (os error N)" for an errno value.
std::string os_error_text(int code);
// The classification the platform gives an errno value.
IoKind io_kind_of(int code);

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for the failure arm: `return fail(Error::msg("..."));`
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail_msg(std::string text) { return fail(Error::msg(std::move(text))); }

// Wraps a failed result in a context; a success passes through untouched.
template <class T>
Result<T> with_context(Result<T> r, std::string_view text) {
  if (!r) return fail(std::move(r.error()).context(std::string(text)));
  return r;
}

}  // namespace pelko
