// Our HTTP client on libcurl: GET with an optional Range, a connect time-out, an idle read time-out, an optional
// minimum pace, redirects within https, cancellation from another thread, and failures worded so that the
// engine's needles match and no server chooses their words.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "pelko/build_config.hpp"
#include "platform/http/progress_floor.hpp"
#include "platform/runtime/cancellation.hpp"

namespace pelko::http {

// A failed request or body read: how the client classifies it, and the error chain (the client's text first,
// then its causes; operating-system causes carry their errno).
struct RequestFailure {
  enum class Kind { timeout, connect, other };
  Kind kind = Kind::other;
  Error error;

  bool is_timeout() const { return kind == Kind::timeout; }
  bool is_connect() const { return kind == Kind::connect; }
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // The longest wait for the next piece of data; every piece restarts it.
  std::chrono::milliseconds read_timeout{60'000};
  // Extra trust anchor (tests); the system's store is used otherwise.
  std::optional<std::string> ca_file;
  // Plain http (loopback demo and test servers). Redirects from https never leave https.
  bool allow_insecure_http = build_config::allow_insecure_origins;
};

struct RequestOptions {
  // The value of a Range header, e.g. "bytes=100-".
  std::optional<std::string> range{};
  // When it fires the request or body read ends with Error::cancelled() within a few milliseconds.
  std::optional<runtime::CancellationToken> cancel{};
  // Fewer bytes (head and body) than this in any window, counted from the connection, end the request as a
  // time-out. Only time spent waiting for the server counts, not time the caller holds the response.
  std::optional<MinimumProgress> min_progress{};
};

namespace detail {
struct Shared;
struct Transfer;
}  // namespace detail

// One chunk of the body; std::nullopt at the end.
using Chunk = std::expected<std::optional<std::string>, RequestFailure>;

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // From our fixed table, never the server's phrase.
  std::string_view reason() const;
  // The announced Content-Length, if any.
  std::optional<std::uint64_t> content_length() const;
  // The URL as requested.
  const std::string& url() const;
  // The status failure for a 4xx or 5xx answer ("HTTP status client error (404 Not Found) for url (U)").
  std::optional<Error> status_error() const;

  // Blocks until the next piece of the body arrives, the body ends, or the read fails.
  Chunk next_chunk();

 private:
  friend class Client;
  explicit Response(std::unique_ptr<detail::Transfer> transfer);
  std::unique_ptr<detail::Transfer> transfer_;
};

class Client {
 public:
  static Result<Client> build(ClientOptions options);

  // Sends a GET and returns once the final response head is in (redirects followed).
  std::expected<Response, RequestFailure> get(std::string_view url, RequestOptions request = {}) const;

  const ClientOptions& options() const { return options_; }

 private:
  Client(ClientOptions options, std::shared_ptr<detail::Shared> shared);
  ClientOptions options_;
  std::shared_ptr<detail::Shared> shared_;  // connection and DNS cache shared by this client's requests
};

}  // namespace pelko::http
