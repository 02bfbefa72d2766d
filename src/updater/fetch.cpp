#include "updater/fetch.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "platform/http/status.hpp"
#include "updater/net.hpp"

namespace pelko::updater {
namespace {

constexpr std::string_view parse_context = "Failed to parse manifest.json";
constexpr std::string_view body_too_large = "manifest body exceeds 16777216 byte limit";

// 404, 5xx and the other 4xx each mean something of their own to the launcher.
std::optional<Error> status_failure(const http::Response& response) {
  const int status = response.status();
  if (status == 404) return Error::msg("PLATFORM_BUILD_UNAVAILABLE");
  if (status >= 500 && status <= 599) {
    return Error::msg("manifest fetch: upstream server error " + http::status_text(status));
  }
  return response.status_error();
}

Result<manifest::Manifest> parse_manifest(std::string_view bytes) {
  auto parsed = manifest::read_manifest(bytes);
  if (!parsed) return parsed;
  if (auto valid = parsed->validate(); !valid) return fail_msg(std::move(valid.error()));
  return parsed;
}

}  // namespace

std::string manifest_url(std::string_view origin) { return std::string(origin) + "/client/linux/manifest.json"; }

Result<manifest::Manifest> fetch_manifest(bool experimental, const EngineConfig& config,
                                          const std::optional<runtime::CancellationToken>& cancel) {
  auto client = http::Client::build(http::ClientOptions{
      .connect_timeout = config.manifest_connect_timeout,
      .read_timeout = config.manifest_read_timeout,
      .ca_file = config.ca_file,
      .allow_insecure_http = config.allow_insecure_http,
  });
  if (!client) return fail(std::move(client.error()));
  const std::string url = manifest_url(experimental ? config.experimental_origin : config.production_origin);
  return fetch_manifest_retrying(*client, url, manifest_attempts, config.manifest_base_pause, cancel,
                                 config.manifest_min_progress);
}

Result<manifest::Manifest> fetch_manifest_retrying(const http::Client& client, std::string_view url, int attempts,
                                                   std::chrono::milliseconds base_pause,
                                                   const std::optional<runtime::CancellationToken>& cancel,
                                                   std::optional<http::MinimumProgress> min_progress) {
  std::optional<Error> last_error;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) {
      if (!cancel) {
        std::this_thread::sleep_for(i * base_pause);
      } else if (!cancel->sleep_for(i * base_pause)) {
        return fail(Error::cancelled());
      }
    }
    auto manifest = fetch_manifest_from(client, url, cancel, min_progress);
    if (manifest || manifest.error().is_cancelled()) return manifest;
    if (!is_retriable(manifest.error())) return manifest;
    last_error = std::move(manifest.error());
  }
  if (!last_error) return fail_msg("manifest fetch: no attempt made");
  return fail(std::move(*last_error));
}

Result<manifest::Manifest> fetch_manifest_from(const http::Client& client, std::string_view url,
                                               const std::optional<runtime::CancellationToken>& cancel,
                                               std::optional<http::MinimumProgress> min_progress) {
  auto response = client.get(url, {.range = std::nullopt, .cancel = cancel, .min_progress = min_progress});
  if (!response) {
    if (response.error().error.is_cancelled()) return fail(Error::cancelled());
    return fail(net_err(std::move(response.error())).context("manifest fetch"));
  }
  if (auto failure = status_failure(*response)) return fail(std::move(*failure));
  auto body = read_manifest_body(*response);
  if (!body && body.error().is_cancelled()) return fail(Error::cancelled());
  if (!body) return fail(std::move(body.error()).context(std::string(parse_context)));
  return with_context(parse_manifest(*body), parse_context);
}

Result<std::string> read_manifest_body(http::Response& response) {
  const auto announced = response.content_length();
  if (announced && *announced > manifest_body_limit) return fail_msg(std::string(body_too_large));
  std::string body;
  body.reserve(static_cast<std::size_t>(std::min(announced.value_or(0), manifest_body_limit)));
  std::uint64_t held = 0;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return fail(net_err(std::move(chunk.error())));
    if (!*chunk) return body;
    const std::uint64_t size = (*chunk)->size();
    if (held > UINT64_MAX - size) return fail_msg("manifest body size overflow");
    held += size;
    if (held > manifest_body_limit) return fail_msg(std::string(body_too_large));
    body += **chunk;
  }
}

}  // namespace pelko::updater
